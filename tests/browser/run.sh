#!/bin/sh
# Runs the browser tests: installs playwright-core from the lock file, then node's test runner.
#   tests/browser/run.sh <path of vantrel-pagehost>
set -eu
cd "$(dirname "$0")"
export VT_PAGEHOST="$1"
npm ci --no-audit --no-fund --loglevel=error
exec node --test --test-concurrency=1 page.test.mjs update.test.mjs
