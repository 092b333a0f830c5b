#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) into build/fuzz and runs each one for a fixed
# time against a copy of its seed corpus in fuzz/corpus/<target>. New corpus
# entries and crash files go to a temporary directory, never into the
# repository. Any crash, sanitizer report or failed invariant fails the script;
# the reproducer is kept and its path printed.
#
#   scripts/fuzz.sh                          every target, 60 s each
#   FUZZ_SECONDS=600 scripts/fuzz.sh         longer runs
#   FUZZ_TARGETS="analyze_fuzz" scripts/fuzz.sh
#   FUZZ_JOBS=2 FUZZ_SECONDS=3600 scripts/fuzz.sh   two processes per target
#   FUZZ_PARALLEL=1 scripts/fuzz.sh          one target at a time (default: JOBS)
#   FUZZ_KEEP=1 scripts/fuzz.sh              keep the grown corpora (path printed)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}
build_dir=${FUZZ_BUILD_DIR:-build/fuzz}
seconds=${FUZZ_SECONDS:-60}
max_len=${FUZZ_MAX_LEN:-4096}
fuzz_jobs=${FUZZ_JOBS:-1}
targets=(${FUZZ_TARGETS:-analyze_fuzz normalization_fuzz query_parser_fuzz rewrite_loader_fuzz rewrite_validation_fuzz sqlite_tokenizer_fuzz})

# The fuzz preset of CMakePresets.json.
# FUZZ_CONFIGURE=0 builds in a tree configured already with the fuzz targets
# (scripts/sanitizers.sh with ASAN_WITH_FUZZ=1 makes one).
if [[ ${FUZZ_CONFIGURE:-1} != 0 ]]; then
  cmake --preset fuzz -B "$build_dir" -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" >/dev/null
fi
ninja -C "$build_dir" -j"$jobs" "${targets[@]}"
bin_dir=$(cd "$build_dir/fuzz" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/lorvane-fuzz.XXXXXX")
[[ ${FUZZ_KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# Runs one target for its time budget; leaves its exit status in
# $work/<target>/status. Targets run side by side, FUZZ_PARALLEL at a time
# (default: JOBS), each in a single process unless FUZZ_JOBS says otherwise,
# so that every target gets the same time and a core of its own.
run_target() {
  local target=$1
  local corpus="$work/$target/corpus"
  local artifacts="$work/$target/artifacts/"
  local log="$work/$target/log"
  local status=0
  if ((fuzz_jobs > 1)); then
    # Several processes share the corpus; each writes fuzz-<n>.log.
    (cd "$work/$target" && "$bin_dir/$target" -max_total_time="$seconds" \
      -max_len="$max_len" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$artifacts" -jobs="$fuzz_jobs" -workers="$fuzz_jobs" "$corpus" \
      >"$log" 2>&1) || status=$?
    cat "$work/$target"/fuzz-*.log >>"$log" 2>/dev/null || true
  else
    "$bin_dir/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=25 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" \
      >"$log" 2>&1 || status=$?
  fi
  echo "$status" >"$work/$target/status"
}

parallel=${FUZZ_PARALLEL:-$jobs}
running=0
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus"/
  printf -- '-- %s: %s s\n' "$target" "$seconds"
  run_target "$target" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=()
summary=()
for target in "${targets[@]}"; do
  corpus="$work/$target/corpus"
  artifacts="$work/$target/artifacts/"
  log="$work/$target/log"
  status=$(cat "$work/$target/status" 2>/dev/null || echo 1)
  runs=$( (grep -ho 'stat::number_of_executed_units: *[0-9]*' "$log" || true) |
    awk '{s += $2} END {print s + 0}')
  units=$(ls "$corpus" | wc -l)
  # Slow inputs are also written to the artifact directory; they are no failure.
  if ((status != 0)) || ls "$artifacts" | grep -qE '^(crash|leak|timeout|oom)-'; then
    failed+=("$target")
    tail -n 60 "$log"
    echo "   reproducer(s):" "$artifacts"*
    summary+=("$(printf '%-24s FAILED after %s runs' "$target" "$runs")")
  else
    summary+=("$(printf '%-24s %10s runs  %5s corpus entries' "$target" "$runs" "$units")")
  fi
done
echo "-- Fuzzing summary (${seconds} s per target, max_len ${max_len})"
printf '   %s\n' "${summary[@]}"
if ((${#failed[@]})); then
  # Keep the reproducers for inspection.
  trap - EXIT
  echo "Fuzzing failed: ${failed[*]} (files under $work)" >&2
  exit 1
fi
[[ ${FUZZ_KEEP:-0} == 1 ]] && echo "   corpora kept under $work"
echo "-- Fuzzing: no failures"
