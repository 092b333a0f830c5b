#!/usr/bin/env bash
# Installs lorvane (system packages, then the Python package with its
# `lorvane` command) and runs it on the sample text and rule files under
# examples/: index terms of every paragraph, a few queries rewritten by the
# sample rules, and the validation report of those rules.
#
#   scripts/demo.sh              everything
#   SKIP_DEPS=1 scripts/demo.sh  skip installing system and Python packages
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${SKIP_DEPS:-0} != 1 ]]; then
  bash scripts/install-deps.sh
  python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
fi

step() { printf '\n==== %s\n' "$*"; }

step "lorvane analyze --input examples/sample.txt"
lorvane analyze --input examples/sample.txt

step "lorvane query --rules examples/rules/synonyms.rules ..."
lorvane query --rules examples/rules/synonyms.rules 'laptop +"running shoes" -colour' 'grey sofa' 'TV'

step "lorvane check examples/rules/synonyms.rules"
lorvane check examples/rules/synonyms.rules
