#!/bin/sh
# Runs the browser tests: installs playwright-core from the lock file, then node's test runner.
#   tests/browser/run.sh <path of vantrel-pagehost> [<folder for screenshots>]
# With VT_BENCH=1 it runs the page benchmark (bench.mjs) instead.
set -eu
cd "$(dirname "$0")"
export VT_PAGEHOST="$1"
export VT_PAGE_ARTEFACTS="${2:-$(pwd)/artefacts}"
npm ci --no-audit --no-fund --loglevel=error
if [ "${VT_BENCH:-}" = 1 ]; then exec node bench.mjs; fi
exec node --test --test-concurrency=1 ./*.test.mjs
