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
# Parallel jobs: the CPUs this process may run on, at most one per 2 GiB of
# memory (a compile of the bindings or of a sanitized test takes over 1 GiB).
if [[ -z ${JOBS:-} ]]; then
  cpus=$(nproc)
  memory_jobs=$(($(awk '/^MemTotal:/ {print $2}' /proc/meminfo) / (2 * 1024 * 1024)))
  JOBS=$((cpus < memory_jobs ? cpus : memory_jobs))
  ((JOBS >= 1)) || JOBS=1
fi
export JOBS CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$JOBS}
jobs=$JOBS

[[ ${SKIP_DEPS:-0} == 1 ]] || bash scripts/install-deps.sh

# Every step prints its wall time when it ends, and the run ends with a
# table of them.
step_names=()
step_seconds=()
current_step=""
step_started=$SECONDS
end_step() {
  [[ -n $current_step ]] || return 0
  local took=$((SECONDS - step_started))
  step_names+=("$current_step")
  step_seconds+=("$took")
  printf -- '---- %s: %d s\n' "$current_step" "$took"
  current_step=""
}
step() {
  end_step
  current_step="$*"
  step_started=$SECONDS
  printf '\n==== %s\n' "$*"
}
timings() {
  printf '\n==== Step times\n'
  for i in "${!step_names[@]}"; do
    printf '%6d s  %s\n' "${step_seconds[$i]}" "${step_names[$i]}"
  done
  printf '%6d s  total\n' "$SECONDS"
  if command -v ccache >/dev/null; then
    printf '\n==== ccache\n'
    ccache --show-stats
  fi
}

# Builds with the same compiler and flags share their objects through ccache
# (when installed): the library-alone build below compiles nothing that the
# release build has not compiled already. Paths are hashed relative to the
# checkout, so build directories at the same depth hit each other's entries.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_DIR=${CCACHE_DIR:-$root/build/ccache}
  export CCACHE_BASEDIR=$root
  export CCACHE_NOHASHDIR=true
fi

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
# The build type is the release preset's, so that the library's objects are
# the release build's (ccache above).
rm -rf build/library
cmake -S . -B build/library -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX="$root/build/install" | tee build/library-configure.log >/dev/null
grep -q "GoogleTest not found: the C++ tests are not built" build/library-configure.log
cmake --build build/library -j"$jobs"
[[ ! -e build/library/tests ]]
rm -rf build/install
cmake --install build/library >/dev/null
# Only the interface is installed: the public headers and the detail headers
# they name, no header of the segmenters or other internals.
installed=$(cd build/install/include && find . -name '*.hpp' -path '*/detail/*' | sort | tr '\n' ' ')
expected="./lorvane/detail/document_batch.hpp ./lorvane/detail/porter_stemmer.hpp \
./lorvane/detail/utf8_normalization.hpp ./lorvane/detail/word_set.hpp \
./lorvane/query/detail/prepared_rewrite.hpp "
[[ $installed == "$expected" ]] || { echo "installed detail headers: $installed" >&2; exit 1; }

step "Build a consumer with find_package(lorvane)"
cmake -S tests/install_consumer -B build/consumer -G Ninja \
  -DCMAKE_PREFIX_PATH="$root/build/install" >/dev/null
ninja -C build/consumer
./build/consumer/consumer

step "Sanitizers"
# The fuzz targets are built in the AddressSanitizer tree, whose library has
# the same sanitizers, so the fuzzing step compiles no library of its own.
ASAN_WITH_FUZZ=1 bash scripts/sanitizers.sh

step "Fuzzing"
FUZZ_BUILD_DIR=build/asan FUZZ_CONFIGURE=0 bash scripts/fuzz.sh

# The package's builds (the wheel below and the sdist that tests/dist installs)
# compile the library with the same flags; ccache shares those objects when the
# paths it hashes are the same. Their temporary source trees are put under the
# checkout and their build directories inside the source tree, so that every
# path ccache sees is relative and equal between the two.
export SKBUILD_BUILD_DIR='build/{wheel_tag}'
dist_tmp=$root/build/tmp
rm -rf "$dist_tmp"
mkdir -p "$dist_tmp"

step "Python distributions: sdist, wheel and manylinux wheel"
TMPDIR=$dist_tmp DIST_DIR=build/dist bash scripts/build-dist.sh

step "Python tests under every supported version, and the distributions"
# The session of the Python that built the distributions tests the manylinux
# wheel; the others compile only the extension module and link the library
# installed above.
#
# Most of a session is one core's work (a suite of tests, an install), so the
# sessions run side by side, each into its own log, shown whole when it ends:
# two at a time on a machine of two or three cores, else one per two cores.
# Compiling the extension module takes every core, so the session that only
# installs the ready wheel runs beside the first one that compiles, and the
# next one that compiles starts while the first runs its tests.
export LORVANE_WHEELS="$root/build/dist/wheelhouse" LORVANE_LIBRARY_PREFIX="$root/build/install" \
  LORVANE_DIST_DIR="$root/build/dist"
nox_logs=build/nox-logs
rm -rf "$nox_logs"
mkdir -p "$nox_logs"
ready=tests-$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
mapfile -t sessions < <(python3 -m nox --list --json | python3 -c '
import json, sys
names = [session["session"] for session in json.load(sys.stdin)]
ready = sys.argv[1]
others = [name for name in names if name != ready]
print("\n".join(others[:1] + [name for name in names if name == ready] + others[1:]))
' "$ready")
# A failing listing would leave no session to run, and the step would pass.
if ((${#sessions[@]} == 0)); then
  echo "nox listed no sessions" >&2
  exit 1
fi
declare -A session_of=()
failed_sessions=()
finish_session() {
  local pid=""
  wait -n -p pid || true
  local name=${session_of[$pid]}
  unset "session_of[$pid]"
  cat "$nox_logs/$name.log"
  [[ $(cat "$nox_logs/$name.status") == 0 ]] || failed_sessions+=("$name")
}
parallel_sessions=$((jobs / 2 > 2 ? jobs / 2 : 2))
for name in "${sessions[@]}"; do
  ((${#session_of[@]} < parallel_sessions)) || finish_session
  env_tmp=()
  [[ $name != dist ]] || env_tmp=(TMPDIR="$dist_tmp")
  (
    status=0
    env "${env_tmp[@]}" python3 -m nox -s "$name" >"$nox_logs/$name.log" 2>&1 || status=$?
    echo "$status" >"$nox_logs/$name.status"
  ) &
  session_of[$!]=$name
done
while ((${#session_of[@]})); do finish_session; done
if ((${#failed_sessions[@]})); then
  echo "failed Python sessions: ${failed_sessions[*]}" >&2
  exit 1
fi

end_step
timings
step "All tests passed"
