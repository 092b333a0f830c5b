#!/usr/bin/env bash
# Builds and runs every test: the C++ suite, a project built against the
# installed library, the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer,
# short fuzz runs, and the Python suite against the installed package.
#
#   scripts/test.sh            everything (what CI runs)
#   SKIP_DEPS=1 scripts/test.sh  skip installing system and Python packages
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-2}

[[ ${SKIP_DEPS:-0} == 1 ]] || bash scripts/install-deps.sh

step() { printf '\n==== %s\n' "$*"; }

step "C++ build and tests"
# The benchmarks are only built here, so that they keep compiling; they run
# by hand (bench/README.md).
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLORVANE_BUILD_BENCH=ON -DCMAKE_INSTALL_PREFIX="$root/build/install" >/dev/null
ninja -C build/release -j"$jobs"
ctest --test-dir build/release -j"$jobs" --output-on-failure

step "Install and build a consumer with find_package(lorvane)"
cmake --install build/release >/dev/null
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

step "Python module and tests"
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
# Run from outside the source tree so that the installed package is tested.
(cd "$(mktemp -d)" && python3 -m pytest -q -p no:cacheprovider -c "$root/pyproject.toml" \
  --rootdir "$root" "$root/tests/python")

step "All tests passed"
