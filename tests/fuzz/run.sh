#!/bin/sh
# Builds the fuzz targets in a clang tree of their own (build-fuzz, beside the
# other build trees) and runs each for a bounded time on its committed corpus
# in tests/fuzz/corpus/<target>/. Inputs that reach new code are merged back
# into that corpus; a crash or a violated property stops the run with the
# input saved under build-fuzz/artifacts/.
#
#   tests/fuzz/run.sh                 # 60 seconds per target
#   FUZZ_SECONDS=10 tests/fuzz/run.sh fuzz_sanitizer
#   FUZZ_MERGE=0 tests/fuzz/run.sh    # leave the committed corpus as it is
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-fuzz"
seconds=${FUZZ_SECONDS:-60}
merge=${FUZZ_MERGE:-1}
jobs=${FUZZ_BUILD_JOBS:-4}
targets=${*:-"fuzz_sanitizer fuzz_extractors fuzz_mappings"}

cc=$(command -v clang-14 || command -v clang)
cxx=$(command -v clang++-14 || command -v clang++)

# No precompiled headers: the sources here are few, and clang refuses one
# whose options differ from its user's instead of falling back.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
  -DBRINDLEWICK_BENCHMARKS=OFF -DBRINDLEWICK_PCH=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j"$jobs" --target $targets

mkdir -p "$build/artifacts"
for target in $targets; do
  corpus="$root/tests/fuzz/corpus/$target"
  found="$build/found/$target"
  mkdir -p "$corpus" "$found"
  echo "== $target: ${seconds}s"
  "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$found" "$corpus"
  # Keep only the inputs that add coverage to the committed corpus.
  if [ "$merge" != 0 ]; then
    "$build/bin/$target" -merge=1 -max_len=16384 "$corpus" "$found" 2>/dev/null
  fi
  rm -rf "$found"
done
