#!/usr/bin/env bash
# Builds the fuzz targets (network codec, client, JSON, images) with clang and runs each over its saved
# corpus for the given number of seconds (default 60; 0 replays the corpus only). Exits non-zero when a
# target finds a crash, a leak, undefined behaviour or an unexpected decode result.
#
#   tests/fuzz/run.sh [SECONDS]
#   VORN_FUZZ_BUILD=dir (default build-fuzz), VORN_FUZZ_JOBS=n (default 4)
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VORN_FUZZ_BUILD:-$root/build-fuzz}
targets=(fuzz_value fuzz_message fuzz_client fuzz_json fuzz_image)

# tests/ is only added with VORN_BUILD_TESTS; only the fuzz targets are built here.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORN_FUZZ=ON -DVORN_BUILD_TESTS=ON -DVORN_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" -j "${VORN_FUZZ_JOBS:-4}" "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  corpus=$root/tests/fuzz/corpus/$target
  artifacts=$build/fuzz/artifacts/$target
  mkdir -p "$artifacts"
  # New inputs go to a scratch folder, so the saved corpus only changes by hand.
  scratch=$(mktemp -d)
  if [[ $seconds -gt 0 ]]; then
    limit=(-max_total_time="$seconds")
  else
    limit=(-runs=0)
  fi
  echo "== $target: ${seconds}s"
  # A recorded join is a few kilobytes; the codec targets need less.
  max_len=4096
  [[ $target == fuzz_client ]] && max_len=16384
  if ! "$build/fuzz/$target" "${limit[@]}" -max_len=$max_len -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$scratch" "$corpus"; then
    echo "== $target: FINDING, input saved in $artifacts" >&2
    status=1
  fi
  rm -rf "$scratch"
done
exit $status
