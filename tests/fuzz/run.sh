#!/usr/bin/env bash
# Builds the fuzz targets (network codec, client, JSON, scripts, images) with clang and runs each
# over its saved corpus for the given number of seconds (default 60; 0 replays the corpus only).
# Exits non-zero when a target finds a crash, a leak, undefined behaviour, an unexpected decode
# result or a script that the compiler or the budgets mishandle.
#
#   tests/fuzz/run.sh [SECONDS]
#   VORN_FUZZ_BUILD=dir (default build-fuzz), VORN_FUZZ_JOBS=n (default 4)
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VORN_FUZZ_BUILD:-$root/build-fuzz}
targets=(fuzz_value fuzz_message fuzz_client fuzz_json fuzz_vuvu fuzz_image)

# tests/ is only added with VORN_BUILD_TESTS; only the fuzz targets are built here.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORN_FUZZ=ON -DVORN_BUILD_TESTS=ON -DVORN_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" -j "${VORN_FUZZ_JOBS:-4}" "${targets[@]}"

# One target's run; its output goes to its own log, printed whole when it ends.
fuzz_one() { # target log
  local target=$1 log=$2
  local corpus=$root/tests/fuzz/corpus/$target
  local artifacts=$build/fuzz/artifacts/$target
  mkdir -p "$artifacts"
  # New inputs go to a scratch folder, so the saved corpus only changes by hand.
  local scratch
  scratch=$(mktemp -d)
  local limit=(-runs=0)
  [[ $seconds -gt 0 ]] && limit=(-max_total_time="$seconds")
  # A recorded join or a script is a few kilobytes; the codec targets need less.
  local max_len=4096
  [[ $target == fuzz_client || $target == fuzz_vuvu ]] && max_len=16384
  # A target's dictionary, if it has one; scripts print to standard output, which is closed.
  local extra=()
  [[ -f $root/tests/fuzz/$target.dict ]] && extra+=(-dict="$root/tests/fuzz/$target.dict")
  [[ $target == fuzz_vuvu ]] && extra+=(-close_fd_mask=1)
  local status=0
  {
    echo "== $target: ${seconds}s"
    "$build/fuzz/$target" "${limit[@]}" -max_len=$max_len -timeout=10 -rss_limit_mb=2048 "${extra[@]}" \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$scratch" "$corpus" || status=$?
    [[ $status -eq 0 ]] || echo "== $target: FINDING, input saved in $artifacts"
  } >"$log" 2>&1
  rm -rf "$scratch"
  return $status
}

# The targets run side by side, as many at a time as there are jobs, each for its full time.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
declare -A pids=()
for target in "${targets[@]}"; do
  while [[ $(jobs -rp | wc -l) -ge ${VORN_FUZZ_JOBS:-4} ]]; do wait -n || true; done
  fuzz_one "$target" "$logs/$target" &
  pids[$target]=$!
done
status=0
for target in "${targets[@]}"; do
  wait "${pids[$target]}" || status=1
  cat "$logs/$target"
done
exit $status
