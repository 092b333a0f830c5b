#!/bin/sh
# Builds and runs every benchmark and prints one table of the results; see
# bench/run_all.py for the options (e.g. --install, --reinstall, --no-build).
set -eu
cd "$(dirname "$0")/.."
exec python3 bench/run_all.py "$@"
