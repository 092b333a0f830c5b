#!/usr/bin/env bash
# Builds and runs every test: the lint step, the C++ suite, the library built and installed
# without GoogleTest and a project built against it, the suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the concurrency tests under
# ThreadSanitizer, short fuzz runs, the Python distributions (sdist, wheel,
# manylinux wheel) and the Python suite under every supported Python version
# (noxfile.py).
#
#   scripts/test.sh            everything (what CI runs)
#   SKIP_DEPS=1 scripts/test.sh  skip installing system and Python packages
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-2}

[[ ${SKIP_DEPS:-0} == 1 ]] || bash scripts/install-deps.sh

step() { printf '\n==== %s\n' "$*"; }

step "Lint: clang-format and ruff"
bash scripts/lint.sh

step "C++ build and tests"
# The release preset (CMakePresets.json) also builds the benchmarks, so that
# they keep compiling; they run by hand (bench/README.md).
cmake --preset release >/dev/null
ninja -C build/release -j"$jobs"
ctest --preset release -j"$jobs" --no-tests=error

step "The library alone, without GoogleTest: configure, build, install"
# What a user who wants only the library runs. GoogleTest is hidden from
# find_package: the configure must say that the tests are skipped and go on.
rm -rf build/library
cmake -S . -B build/library -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_INSTALL_PREFIX="$root/build/install" | tee build/library-configure.log >/dev/null
grep -q "GoogleTest not found: the C++ tests are not built" build/library-configure.log
cmake --build build/library -j"$jobs"
[[ ! -e build/library/tests ]]
rm -rf build/install
cmake --install build/library >/dev/null

step "Build a consumer with find_package(lorvane)"
cmake -S tests/install_consumer -B build/consumer -G Ninja \
  -DCMAKE_PREFIX_PATH="$root/build/install" >/dev/null
ninja -C build/consumer
./build/consumer/consumer

if [[ -f scripts/sanitizers.sh ]]; then
  step "Sanitizers"
  bash scripts/sanitizers.sh
fi

if [[ -f scripts/fuzz.sh ]]; then
  step "Fuzzing"
  bash scripts/fuzz.sh
fi

step "Python distributions: sdist, wheel and manylinux wheel"
DIST_DIR=build/dist bash scripts/build-dist.sh

step "Python tests under every supported version, and the distributions"
# The session of the Python that built the distributions tests the manylinux
# wheel; the others compile only the extension module and link the library
# installed above.
LORVANE_WHEELS="$root/build/dist/wheelhouse" LORVANE_LIBRARY_PREFIX="$root/build/install" \
  LORVANE_DIST_DIR="$root/build/dist" python3 -m nox

step "All tests passed"
