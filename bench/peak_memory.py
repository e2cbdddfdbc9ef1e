#!/usr/bin/env python3
"""Peak resident memory of an mcp session for one large tool reply.

Each case is a fresh process: initialize, a few small tools/call, the case's
own call, then VmHWM from /proc just before standard input closes.
  floor      small calls only
  app-order  one call answered by 8 MiB of small objects, "version" first as
             frameworks write it: transcoded to compact text, no tree
  tree       the same with "version":1.0, which only the tree reads
  compact    the same objects in the program's compact form, passed on as text
    bench/peak_memory.py <wendrel-agent> [runs per case, default 5]
Linux only (reads /proc).
"""
import json
import os
import socket
import statistics
import subprocess
import sys
import threading

MAX_REPLY = 8_388_608
ITEM = '{"a":1,"b":"x"}'
PEERS = '{"version":1,"result":{"peers":[{"id":"p-1","name":"Desk","trust":"verified"}]}}\n'


def objects(room):
    count = (room - 2 + 1) // (len(ITEM) + 1)
    return '[' + ','.join([ITEM] * count) + ']'


def large_reply(form):
    if form == 'app-order':
        head, tail = '{"version":1,"result":{"items":', '}}'
    elif form == 'tree':
        head, tail = '{"version":1.0,"result":{"items":', '}}'
    else:
        head, tail = '{"result":{"items":', '},"version":1}'
    return (head + objects(MAX_REPLY - len(head) - len(tail)) + tail + '\n').encode()


class App:
    """Answers the case's first wendrel_diagnostics_get with large, everything else small."""

    def __init__(self, name, large):
        self.path = '/tmp/CoreFxPipe_' + name
        self.large = large
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.path)
        self.server.listen(8)
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            with connection:
                request = b''
                while not request.endswith(b'\n'):
                    chunk = connection.recv(65536)
                    if not chunk:
                        break
                    request += chunk
                method = json.loads(request)['method']
                if method == 'wendrel_diagnostics_get' and self.large:
                    reply, self.large = self.large, None
                else:
                    reply = PEERS.encode()
                connection.sendall(reply)

    def close(self):
        self.server.close()
        os.unlink(self.path)


def vm_hwm(pid):
    for line in open(f'/proc/{pid}/status'):
        if line.startswith('VmHWM:'):
            return int(line.split()[1]) * 1024
    raise RuntimeError('no VmHWM')


def session(agent, case, run):
    name = f'Wendrel.Agent.peak-{os.getpid()}-{case}-{run}'
    app = App(name, large_reply(case) if case != 'floor' else None)
    child = subprocess.Popen([agent, '--endpoint', '\\\\.\\pipe\\' + name, 'mcp'],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    next_id = 0

    def ask(method, params):
        nonlocal next_id
        next_id += 1
        child.stdin.write((json.dumps({'jsonrpc': '2.0', 'id': next_id, 'method': method, 'params': params}) +
                           '\n').encode())
        child.stdin.flush()
        return json.loads(child.stdout.readline())

    ask('initialize', {'protocolVersion': '2025-06-18', 'clientInfo': {'name': 'peak'}, 'capabilities': {}})
    child.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
    for _ in range(5):
        ask('tools/call', {'name': 'wendrel_peers_list', 'arguments': {'limit': 5}})
    reply = ask('tools/call', {'name': 'wendrel_diagnostics_get', 'arguments': {}})
    if case != 'floor':
        items = reply['result']['structuredContent']['items']
        assert reply['result']['isError'] is False and len(items) > 500_000, reply
    peak = vm_hwm(child.pid)
    child.stdin.close()
    child.wait()
    app.close()
    return peak


def main():
    agent = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    print(f'{"case":10} {"VmHWM median (MiB)":>19} {"min":>7} {"max":>7}')
    for case in ('floor', 'app-order', 'tree', 'compact'):
        peaks = [session(agent, case, run) / 2**20 for run in range(runs)]
        print(f'{case:10} {statistics.median(peaks):19.1f} {min(peaks):7.1f} {max(peaks):7.1f}')


if __name__ == '__main__':
    main()
