#!/bin/sh
# Runs a command on a private X server with Mesa's software rasteriser. The server picks a
# free display number itself (-displayfd), so parallel test runs never race for one. It never
# resets (-noreset): by default it resets whenever its last client leaves, and breaks the
# connection of a client that arrives meanwhile, which is what a test opening one window
# after another does. Without Xvfb the command runs on whatever display there is (GL tests
# skip when there is none); with Xvfb, a server that does not start is an error.
set -u
export LIBGL_ALWAYS_SOFTWARE=1
command -v Xvfb >/dev/null 2>&1 || exec "$@"

say() { echo "with_xvfb.sh: $*" >&2; }
dir=$(mktemp -d) || { say "cannot make a temporary folder"; exit 1; }
server=
stop() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap 'stop; exit 130' INT TERM

# The server writes its display number to the fifo once it takes connections; reading it
# waits for exactly that, or for the server's end (end of file).
mkfifo "$dir/display" || { say "cannot make a fifo in $dir"; stop; exit 1; }
Xvfb -displayfd 3 -noreset -screen 0 1280x720x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
number=$(timeout 60 head -n 1 "$dir/display")
case $number in
  '' | *[!0-9]*)
    say "Xvfb did not start; its output:"
    cat "$dir/log" >&2
    stop
    exit 1
    ;;
esac
DISPLAY=":$number"
# Tells the tests that this display is theirs: one that cannot be opened is a failure.
VORN_TEST_DISPLAY=$DISPLAY
# Only this server: SDL would otherwise go on to a driver without windows when it cannot
# open it, and a test would run, or pass, without it.
SDL_VIDEODRIVER=x11
export DISPLAY VORN_TEST_DISPLAY SDL_VIDEODRIVER

"$@"
status=$?
if [ "$status" -gt 128 ]; then
  say "$1 was ended by signal $((status - 128)) ($(kill -l "$status" 2>/dev/null || echo '?'))"
fi
if [ "$status" -ne 0 ] && [ -s "$dir/log" ]; then
  say "the X server's output:"
  cat "$dir/log" >&2
fi
stop
exit "$status"
