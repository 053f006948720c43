#!/bin/sh
# Runs the browser tests: installs playwright-core from the lock file, then node's test runner.
#   tests/browser/run.sh <path of vantrel-pagehost> [<folder for screenshots>]
set -eu
cd "$(dirname "$0")"
export VT_PAGEHOST="$1"
export VT_PAGE_ARTEFACTS="${2:-$(pwd)/artefacts}"
npm ci --no-audit --no-fund --loglevel=error
exec node --test --test-concurrency=1 ./*.test.mjs
