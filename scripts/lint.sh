#!/usr/bin/env bash
# Fails on any formatting or lint finding: clang-format (.clang-format) over
# every C++ source and header in git, and ruff (its settings are in
# pyproject.toml) over every Python file. Fix with
#   git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
#   ruff check --fix .
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
mapfile -t cpp_files < <(git ls-files '*.cpp' '*.hpp')
if ! clang-format --dry-run --Werror "${cpp_files[@]}"; then
  echo "clang-format: the files above are not formatted" >&2
  status=1
fi
python3 -m ruff check --no-cache . || status=1
exit "$status"
