#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The JavaScript package's tests, as CI runs them: builds js/morlen.wasm, installs the tests'
# dependencies (playwright-core, typescript, esbuild, @types/node) from the lockfile, compiles a
# strict TypeScript program against the types, then runs the node --test suite (with a browser
# bundle) and the page in Debian's chromium, against the native command of the CMake build
# (BUILD_DIR, default build/).
# MORLEN_LONG=1 adds the 4.5 GiB streaming run (minutes).
set -euo pipefail
cd "$(dirname "$0")"
export MORLEN=${MORLEN:-$PWD/../${BUILD_DIR:-build}/morlen}
./build.sh
npm ci --no-audit --no-fund
node_modules/.bin/tsc -p test/types
# Ten minutes for each test and each file (a file's run is a test of its own to the runner).
node --test --test-timeout=600000 test/morlen.test.js test/platform.test.js test/conformance.test.js test/package.test.js \
  test/serve.test.js test/browser.test.js
if [ "${MORLEN_LONG:-}" = 1 ]; then
  node --test --test-timeout=3600000 test/long.test.js
fi
