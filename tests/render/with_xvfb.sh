#!/bin/sh
# Runs a command on a private X server with Mesa's software rasteriser. The server picks a
# free display number itself (-displayfd), so parallel test runs never race for one. Without
# Xvfb the command runs on whatever display there is (GL tests skip when there is none).
set -u
export LIBGL_ALWAYS_SOFTWARE=1
command -v Xvfb >/dev/null 2>&1 || exec "$@"

dir=$(mktemp -d) || exec "$@"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
server=$!
stop() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap 'stop; exit 130' INT TERM

tries=0
while [ ! -s "$dir/display" ] && [ "$tries" -lt 200 ]; do
  sleep 0.05
  tries=$((tries + 1))
done
if [ ! -s "$dir/display" ]; then
  stop
  exec "$@"
fi
DISPLAY=":$(head -n 1 "$dir/display")"
export DISPLAY

"$@"
status=$?
stop
exit "$status"
