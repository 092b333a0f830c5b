#!/usr/bin/env bash
# Builds the library and its C++ tests with clang under the sanitizers and runs
# them:
#   - AddressSanitizer + UndefinedBehaviorSanitizer (leak checking on, every
#     report fatal): the whole ctest suite, in build/asan;
#   - ThreadSanitizer: lorvane_concurrency_tests, in build/tsan.
# Any sanitizer report makes the failing test exit non-zero, which fails this
# script. ICU and the C++ standard library are not instrumented; their memory
# accesses made on our behalf are still checked at the interceptors.
#
#   scripts/sanitizers.sh
#   ASAN_BUILD_DIR=... TSAN_BUILD_DIR=... JOBS=2 scripts/sanitizers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}
asan_dir=${ASAN_BUILD_DIR:-build/asan}
tsan_dir=${TSAN_BUILD_DIR:-build/tsan}
cxx=${SANITIZER_CXX:-clang++}

# The asan and tsan presets of CMakePresets.json: clang, debug information and
# frame pointers for readable reports, -O1 to keep the long-chain tests fast
# enough under instrumentation, and the standard library checking its own
# preconditions (vector indices and the like).
configure() {
  local preset=$1 dir=$2
  shift 2
  cmake --preset "$preset" -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" "$@" >/dev/null
}

# ASAN_WITH_FUZZ=1 builds the libFuzzer targets into the AddressSanitizer tree
# as well, so that scripts/fuzz.sh can run them from there without compiling
# the library once more (FUZZ_BUILD_DIR=build/asan FUZZ_CONFIGURE=0). The
# library then also carries the fuzzer's coverage instrumentation, which the
# tests do not notice.
asan_options=()
[[ ${ASAN_WITH_FUZZ:-0} != 1 ]] || asan_options=(-DLORVANE_BUILD_FUZZ=ON)

echo "-- AddressSanitizer + UndefinedBehaviorSanitizer ($asan_dir)"
configure asan "$asan_dir" "${asan_options[@]}"
# Exported before building: test discovery runs the instrumented binary.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="report_objects=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1"
ninja -C "$asan_dir" -j"$jobs"
ctest --test-dir "$asan_dir" -j"$jobs" --output-on-failure

echo "-- ThreadSanitizer ($tsan_dir)"
configure tsan "$tsan_dir"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
ninja -C "$tsan_dir" -j"$jobs" lorvane_concurrency_tests
"$tsan_dir/tests/lorvane_concurrency_tests"

echo "-- Sanitizers: no reports"
