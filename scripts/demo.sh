#!/usr/bin/env bash
# Installs lorvane (system packages, then the Python package with its
# `lorvane` command) and runs it on the sample text and rule files under
# examples/: index terms of every paragraph, a few queries rewritten by the
# sample rules, the validation report of those rules, and a full-text index
# of the sample quotations (examples/quotes.txt) searched with stemming, stop
# words and the sample rules at work.
#
#   scripts/demo.sh              everything
#   SKIP_DEPS=1 scripts/demo.sh  skip installing system and Python packages
#   DEMO_DIR=DIR scripts/demo.sh  write the indexes to DIR (default build/demo)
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

step "lorvane check examples/rules/catalog.rules examples/rules/typo.rules (mistakes in included files)"
lorvane check examples/rules/catalog.rules examples/rules/typo.rules || echo "(exit status $?)"

demo_dir=${DEMO_DIR:-build/demo}
index=$demo_dir/quotes.db
mkdir -p "$demo_dir"
rm -f "$index"
step "lorvane index $index --input examples/quotes.txt"
lorvane index "$index" --input examples/quotes.txt

step "Stemming: the query 'running' is the term run, found in 'run'"
lorvane search "$index" --limit 3 running

step "Stop words: the phrase \"tell the truth\" is the terms tell truth, next to each other"
lorvane search "$index" --limit 3 '"tell the truth"'

step "Operators: +fool knaves -wise (fool required, wise excluded, knaves only raises the rank)"
lorvane search "$index" --limit 3 '+fool knaves -wise'

step "Rules: grey -> gray (canonical) finds Dorian Gray beside Vivian Grey (rules add hits, never remove them)"
lorvane search "$index" --rules examples/rules/synonyms.rules grey

step "Rules: laptop => notebook (equivalent) and stemming find \"Notebooks\""
lorvane search "$index" --rules examples/rules/synonyms.rules laptop

ruled_index=$demo_dir/quotes-rules.db
rm -f "$ruled_index"
step "lorvane index $ruled_index --rules examples/rules/synonyms.rules --input examples/quotes.txt (the rules are stored with the index)"
lorvane index "$ruled_index" --rules examples/rules/synonyms.rules --input examples/quotes.txt

step "Rules in the index: gray finds Vivian Grey too, with no --rules (documents were indexed with the rewrites)"
lorvane search "$ruled_index" --limit 3 gray
