"""Test game server: plays the server's side of the game protocol on loopback."""
