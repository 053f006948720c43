#!/bin/sh
# Installs what the build and the tests need, builds everything and runs every test: the unit
# tests, the host tests against the built bundles, and the unit tests again under
# ThreadSanitizer.
set -eu
cd "$(dirname "$0")/.."

VT_SETUP_TESTS=1 tools/setup.sh

jobs="$(nproc)"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 900 -LE browser
# The page runs against a page host that plays in real time; on a loaded machine a parameter's
# echo can reach the page a frame late, so a failed browser run gets one more try.
ctest --test-dir build --output-on-failure --timeout 900 -L browser --repeat until-pass:2

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=thread
cmake --build build-tsan --parallel "$jobs" --target vantrel_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(pwd)/tests/support/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" -L unit --timeout 900
