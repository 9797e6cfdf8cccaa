#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#  1. the release build with all unit, integration and GUI tests;
#  2. the unit, integration and GUI tests under AddressSanitizer and UBSan;
#  3. each fuzz target for a bounded time;
#  4. the Debian package: installed, checked from its installed paths alone and removed (as root only);
#  5. the benchmarks, which print their figures and gate nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
started=$(date +%s)
export HALVIO_JOBS=${HALVIO_JOBS:-$(nproc)}
# Each stage says when it starts, so a slow one shows.
stage() { echo "== $* (at $(( $(date +%s) - started )) s)"; }

scripts/install-deps.sh
stage "release build"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage "sanitizer build"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DHALVIO_SANITIZE=ON \
  -DHALVIO_BUILD_GUI=ON -DHALVIO_BUILD_BENCHMARKS=OFF
if [[ -f fuzz/CMakeLists.txt ]]; then
  stage "fuzzer build"
  HALVIO_BUILD_TARGET=fuzzers scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVIO_FUZZ=ON -DHALVIO_BUILD_TESTS=OFF \
    -DHALVIO_BUILD_GUI=OFF -DHALVIO_BUILD_BENCHMARKS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
fi

passed=0
failed=0
status=0
run_ctest() {
  local log
  log=$(mktemp)
  set +e
  "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [[ -n "$line" ]]; then
    local total fail
    fail=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - fail))
    failed=$((failed + fail))
  fi
  rm -f "$log"
  [[ $rc -eq 0 ]] || status=1
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp

stage "tests (release build)"
run_ctest scripts/with-session.sh ctest --test-dir build --output-on-failure -j 2 --timeout 300
stage "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
run_ctest scripts/with-session.sh ctest --test-dir build-asan --output-on-failure -j 2 -L unit --timeout 600
# Leak checks are off for whole programs: GTK's and WebKit's process-wide
# caches are still allocated when a test ends, and LeakSanitizer's tracer
# crashes on libsoup's threads. Memory errors and undefined behaviour still
# stop them. The web process loads our instrumented extension, so the
# runtime must not insist on being loaded first.
stage "integration and GUI tests under AddressSanitizer and UndefinedBehaviorSanitizer"
leak_checking=$ASAN_OPTIONS
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:verify_asan_link_order=0
run_ctest scripts/with-session.sh ctest --test-dir build-asan --output-on-failure -j 2 -L 'integration|gui' \
  --timeout 600
export ASAN_OPTIONS=$leak_checking

if [[ -d build-fuzz ]]; then
  stage "fuzzing"
  for fuzzer in build-fuzz/fuzz/fuzz-*; do
    [[ -x "$fuzzer" ]] || continue
    name=$(basename "$fuzzer")
    dirs=("build-fuzz/corpus-$name")
    mkdir -p "${dirs[0]}"
    [[ -d "fuzz/corpus/${name#fuzz-}" ]] && dirs+=("fuzz/corpus/${name#fuzz-}")
    if "$fuzzer" -max_total_time="${HALVIO_FUZZ_SECONDS:-45}" -rss_limit_mb=2048 -artifact_prefix="build-fuzz/$name-" "${dirs[@]}" \
         > "build-fuzz/$name.log" 2>&1; then
      echo "$name: $(grep -E '^#[0-9]+.*DONE' "build-fuzz/$name.log" | tail -n 1)"
      passed=$((passed + 1))
    else
      tail -n 40 "build-fuzz/$name.log"
      echo "$name: FAILED"
      failed=$((failed + 1))
      status=1
    fi
  done
fi

# The Debian package, installed on this (throwaway, root) machine, checked from its installed paths and removed.
if [[ $(id -u) -eq 0 && "${HALVIO_SKIP_PACKAGE_CHECK:-0}" != 1 ]]; then
  stage "Debian package"
  if scripts/package-check.sh build; then
    passed=$((passed + 1))
  else
    echo "package-check: FAILED"
    failed=$((failed + 1))
    status=1
  fi
else
  echo "== Debian package: skipped (it installs on this machine, so only as root)"
fi

if [[ -x scripts/bench.sh && "${HALVIO_SKIP_BENCH:-0}" != 1 ]]; then
  stage "benchmarks (figures only; they gate nothing)"
  # The Output capture benchmark drives a real browser view, so it needs a display too.
  scripts/with-session.sh scripts/bench.sh || echo "benchmarks: a benchmark failed to run"
fi

echo "== done in $(( $(date +%s) - started )) s"
echo "all: $passed passed, $failed failed"
exit $status
