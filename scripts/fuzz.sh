#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a fixed time from its seeds.
#   scripts/fuzz.sh [seconds per target] [target ...]     (default 20 s, every target)
# Inputs the fuzzer finds go to a scratch copy of the corpus, not to the committed seeds; a
# crash leaves its input in build/fuzz/findings/<target>/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
scripts/install-deps.sh
if ! command -v clang++ >/dev/null; then
  # Only fuzzing needs clang: installed here, not by install-deps.sh.
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends clang libclang-rt-dev
fi
cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DVELMOR_SANITIZE=ON -DVELMOR_TESTS=OFF -DVELMOR_FUZZ=ON >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(sed -n 's/^velmor_add_fuzzer(\([a-z0-9_]*\) .*/\1/p' tests/fuzz/CMakeLists.txt)
fi
cmake --build build/fuzz -j "$(scripts/build-jobs.sh)" --target "${targets[@]/%/_fuzz}"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  work=$(mktemp -d)
  cp -r "tests/fuzz/corpus/$t/." "$work/"
  findings="build/fuzz/findings/$t"
  mkdir -p "$findings"
  echo "== $t (${seconds} s)"
  # Memory and time per input as a user's machine would allow them: 2 GB, 10 s.
  if ! "build/fuzz/tests/fuzz/${t}_fuzz" "$work" -max_total_time="$seconds" -rss_limit_mb=2048 \
       -malloc_limit_mb=2048 -timeout=10 -max_len=65536 -artifact_prefix="$findings/" -print_final_stats=1 \
       > "$findings/log" 2>&1; then
    tail -40 "$findings/log"
    echo "$t: a finding, kept in $findings" >&2
    status=1
  else
    grep -E "^stat::number_of_executed_units|^Done" "$findings/log" | tr '\n' ' '; echo
  fi
  rm -rf "$work"
done
exit $status
