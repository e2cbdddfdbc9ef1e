#!/usr/bin/env python3
"""CPU that an idle mcp session uses while it watches for the app to start.

Starts two sessions against an endpoint nobody serves: one told of the status
tool alone by tools/list (it looks at the app every 2 s), and one that never
listed tools (it never looks), leaves both idle, and prints the CPU time each
used, summed over its threads.
    bench/idle_cpu.py <wendrel-agent> [seconds, default 60]
Linux only (reads /proc).
"""
import json
import os
import subprocess
import sys
import time


def cpu_seconds(pid):
    tasks = os.listdir(f'/proc/{pid}/task')
    return sum(int(open(f'/proc/{pid}/task/{task}/schedstat').read().split()[0]) for task in tasks) / 1e9


def session(agent, endpoint, watch):
    child = subprocess.Popen([agent, '--endpoint', endpoint, 'mcp'], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def ask(message):
        child.stdin.write((json.dumps(message) + '\n').encode())
        child.stdin.flush()
        if 'id' in message:
            child.stdout.readline()

    ask({'jsonrpc': '2.0', 'id': 1, 'method': 'initialize',
         'params': {'protocolVersion': '2025-06-18', 'clientInfo': {'name': 'idle'}, 'capabilities': {}}})
    ask({'jsonrpc': '2.0', 'method': 'notifications/initialized'})
    ask({'jsonrpc': '2.0', 'id': 2, 'method': 'tools/list' if watch else 'ping'})
    return child


def main():
    agent = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    endpoint = f'\\\\.\\pipe\\Wendrel.Agent.idle-bench-{os.getpid()}'
    sessions = {'watching': session(agent, endpoint, True), 'not watching': session(agent, endpoint, False)}
    before = {name: cpu_seconds(child.pid) for name, child in sessions.items()}
    started = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - started
    for name, child in sessions.items():
        used = cpu_seconds(child.pid) - before[name]
        print(f'{name}: {used * 1000:.2f} ms of CPU in {wall:.1f} s, {100 * used / wall:.4f}% of a CPU')
        child.stdin.close()
        child.wait()


if __name__ == '__main__':
    main()
