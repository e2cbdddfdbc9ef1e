#!/usr/bin/env bash
# Installs a folder's pinned npm packages with npm ci, unless node_modules
# already came from the same lockfile.
#   tests/support/npm-ci-if-changed.sh <folder holding package-lock.json>
set -euo pipefail
cd "$1"
# The stamp holds the hash of the lockfile the modules came from.
lock_hash=$(sha256sum package-lock.json | cut -d' ' -f1)
stamp=node_modules/.wendrel-lock-sha256
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_hash" ]; then
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
  echo "$lock_hash" >"$stamp"
fi
