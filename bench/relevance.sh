#!/bin/sh
# Runs the relevance benchmark (bench/relevance_bench.py) and prints its
# table; arguments after the options below go to it.
#   --install  first fetch apt's English package descriptions, install the
#              Python documentation (python3.11-doc, for the info and pydoc
#              collections) and the peers tantivy and whoosh (pip, into the
#              interpreter that runs the benchmark)
# The interpreter is $PYTHON (default python3); lorvane must be importable
# from it.
set -eu
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
if [ "${1:-}" = "--install" ]; then
  shift
  apt-get -o Acquire::Languages=en update
  apt-get install -y python3.11-doc
  "$PYTHON" -m pip install tantivy whoosh
fi
exec "$PYTHON" bench/relevance_bench.py "$@"
