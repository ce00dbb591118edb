#!/usr/bin/env bash
# Plays the demo game: starts the test game server with places/demo on a free
# loopback port and joins it with the given player program.
#   tests/server/demo.sh PATH/TO/vorn-player [more player options...]
# The server stops when the player leaves, or after ten minutes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
player=${1:?usage: demo.sh PATH/TO/vorn-player [player options...]}
shift

out=$(mktemp -t vorn-demo-out.XXXXXX)
log=${VORN_DEMO_LOG:-$(mktemp -t vorn-demo-server.XXXXXX)}
PYTHONDONTWRITEBYTECODE=1 python3 -B "$here/serve.py" "$here/places/demo" \
  --port 0 --log "$log" --once --max-seconds 600 >"$out" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -f "$out"' EXIT

addr=
for _ in $(seq 100); do
  addr=$(sed -n 's/^listening on //p' "$out" | head -n 1)
  [ -n "$addr" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$addr" ]; then
  echo "demo: the game server did not start:" >&2
  cat "$out" >&2
  exit 1
fi
echo "demo: game server at $addr, its log in $log" >&2

status=0
"$player" "$addr" "$@" || status=$?
# The server ends with the player's connection; give it a moment to log that.
for _ in $(seq 20); do
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
exit "$status"
