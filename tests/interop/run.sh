#!/usr/bin/env bash
# Runs the interop tests: the official MCP TypeScript SDK clients (the v1 SDK
# and the v2 client in each of its version-negotiation modes) against the
# built wendrel-agent and the demo app.
#   tests/interop/run.sh <build dir>      for example build/linux
# Installs the pinned SDKs with npm ci when node_modules is missing or was
# installed from another lockfile. Exits non-zero when a test fails.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 <build dir>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

export WENDREL_AGENT="$build/src/cli/wendrel-agent"
export WENDREL_DEMO_APP="$build/tests/demo/wendrel-demo-app"
for program in "$WENDREL_AGENT" "$WENDREL_DEMO_APP"; do
  if [ ! -x "$program" ]; then
    echo "$program is missing: build the targets wendrel-agent and wendrel-demo-app first" >&2
    exit 2
  fi
done

"$here/../support/npm-ci-if-changed.sh" "$here"
cd "$here"

exec node --test --test-reporter=tap interop.test.mjs interop-v2.test.mjs
