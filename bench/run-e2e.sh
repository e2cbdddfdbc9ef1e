#!/usr/bin/env bash
# Builds the release program and the end-to-end benchmark programs, then runs
# the driver, which prints each figure beside its floor from the same run and
# its target. Not part of the test run. Linux only.
#   bench/run-e2e.sh [driver options, e.g. --calls 2000 --rounds 5 --spawns 400 --big-runs 7]
# BUILD_DIR picks the build folder (default build/bench-e2e).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/bench-e2e}

if [ ! -x /usr/bin/time ]; then
  echo "== installing GNU time (peak RSS is read from /usr/bin/time -v)"
  sudo=; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends time >/dev/null
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWENDREL_TESTS=OFF -DWENDREL_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
  --target wendrel-agent fast_app bare_relay call_client e2e_driver >/dev/null

echo "== $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
exec "$build/bench/e2e_driver" \
  --agent "$build/src/cli/wendrel-agent" \
  --relay "$build/bench/bare_relay" \
  --client "$build/bench/call_client" \
  --app "$build/bench/fast_app" "$@"
