#!/usr/bin/env bash
# Shows a real MCP conversation through the built wendrel-agent: opens it as an
# agent host would before the app runs, starts the demo app and waits for the
# program to announce the app's tools, calls some, stops the app to show calls
# with the app gone, and leaves nothing running.
#   tests/demo/run.sh <build dir>      for example build/release
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 <build dir>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
agent="$build/src/cli/wendrel-agent"
demo_app="$build/tests/demo/wendrel-demo-app"
for program in "$agent" "$demo_app"; do
  if [ ! -x "$program" ]; then
    echo "$program is missing: build the targets wendrel-agent and wendrel-demo-app first" >&2
    exit 2
  fi
done
exec node "$(dirname "$0")/conversation.mjs" "$agent" "$demo_app"
