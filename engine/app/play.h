// Play mode: everything the command line settled, handed to the game.
#pragma once

#include <string>

#include "app/join.h"

namespace vorn::app {

/// What play mode needs; the server address is already resolved.
struct PlayOptions {
  std::string name = "Player1";  ///< the player name sent in the hello message
  JoinInfo server;               ///< where to connect; the token is empty for a HOST:PORT start
  std::string content;           ///< content source: folder or http(s) address; empty for none
  double maxSeconds = 0;         ///< game time after which the program ends with 2; none unless positive
  std::string screenshot;        ///< BMP file saved from the last frame; nothing is saved without a time limit
  bool link = false;             ///< a play link started the program
};

/// Runs the game until it ends; returns the program's exit code.
int play(const PlayOptions& options);

}  // namespace vorn::app
