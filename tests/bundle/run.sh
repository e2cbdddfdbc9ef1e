#!/usr/bin/env bash
# Runs the bundle tests: the MCP Bundle checked with the official mcpb package
# (validator, unpacker, the resolver hosts use) and its programs started from
# the resolved command lines, the Windows one under Wine; and every JSON block
# of the README checked against the built program.
#   tests/bundle/run.sh <bundle.mcpb> <release build dir>
# Installs the pinned package with npm ci when node_modules is missing or was
# installed from another lockfile. Exits non-zero when a test fails.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 <bundle.mcpb> <release build dir>" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$2" && pwd)

WENDREL_BUNDLE="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
export WENDREL_BUNDLE
export WENDREL_AGENT="$build/src/cli/wendrel-agent"
export WENDREL_DEMO_APP="$build/tests/demo/wendrel-demo-app"
export WENDREL_WINE_EXEC="$root/cmake/wine-exec"
if [ ! -f "$WENDREL_BUNDLE" ]; then
  echo "$WENDREL_BUNDLE is missing: run ./dev build first" >&2
  exit 2
fi
for program in "$WENDREL_AGENT" "$WENDREL_DEMO_APP"; do
  if [ ! -x "$program" ]; then
    echo "$program is missing: build the targets wendrel-agent and wendrel-demo-app first" >&2
    exit 2
  fi
done

"$here/../support/npm-ci-if-changed.sh" "$here"
cd "$here"

# One Wine server for the run, stopped afterwards so none is left behind. The
# first program in it starts Wine's background processes, which would inherit
# and hold open a test's output pipes: start them here, on /dev/null, and wait.
wineprefix="${WENDREL_WINEPREFIX:-$root/build/wine}"
trap 'WINEPREFIX="$wineprefix" wineserver -k >/dev/null 2>&1 || true' EXIT
WINEPREFIX="$wineprefix" wineserver -p >/dev/null 2>&1 || true
timeout 300 "$WENDREL_WINE_EXEC" cmd /c exit </dev/null >/dev/null 2>&1 || true

node --test --test-reporter=tap bundle.test.mjs readme.test.mjs
