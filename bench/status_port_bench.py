#!/usr/bin/env python3
"""How long a scrape of the status port takes while hostile clients hold it.

Starts PROGRAM (default: this tree's build/dev/src/app/quenmarkv) as a sandbox runner of tctask
with --status-port, then, one case at a time: holds the clients of the case, scrapes /metrics on a
new connection (time to the whole answer, at most 10 s), lets the clients go. The oversized head
also says the rise of the program's resident memory and what its sender was answered.

    bench/status_port_bench.py [PROGRAM] [--rounds N]
"""
import argparse
import os
import pathlib
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SCRAPE_LIMIT = 10.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def read_answer(s, deadline):
    """Reads one answer with a Content-Length; returns (status, bytes) or None at the deadline."""
    data = b""
    while True:
        head_end = data.find(b"\r\n\r\n")
        if head_end >= 0:
            head = data[:head_end].decode("latin1")
            length = 0
            for line in head.split("\r\n")[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value)
            if len(data) >= head_end + 4 + length:
                return int(head.split()[1]), data[: head_end + 4 + length], data[head_end + 4 + length :]
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        s.settimeout(left)
        try:
            chunk = s.recv(65536)
        except (socket.timeout, OSError):
            return None
        if not chunk:
            return None
        data += chunk


def scrape(port, host="127.0.0.1"):
    """Seconds until /metrics answered in full, or None if not within SCRAPE_LIMIT."""
    start = time.monotonic()
    deadline = start + SCRAPE_LIMIT
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=SCRAPE_LIMIT)
    except OSError:
        return None, None
    with s:
        s.sendall(f"GET /metrics HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: close\r\n\r\n".encode())
        answer = read_answer(s, deadline)
    if answer is None:
        return None, None
    return time.monotonic() - start, answer[0]


class Idle:
    def __init__(self, port, count):
        self.sockets = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
        time.sleep(0.2)

    def close(self):
        for s in self.sockets:
            s.close()


class Dripping:
    """Clients that send their head a byte a second."""

    def __init__(self, port, count):
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self.drip, args=(port,)) for _ in range(count)]
        for t in self.threads:
            t.start()
        time.sleep(2.5)

    def drip(self, port):
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ")
            while not self.stop.wait(1.0):
                try:
                    s.sendall(b"a")
                except OSError:
                    return

    def close(self):
        self.stop.set()
        for t in self.threads:
            t.join()


class OversizedHead:
    """One client sending up to 100 MB of header lines as fast as it can."""

    def __init__(self, port, pid):
        self.pid = pid
        self.rss_before = rss_kib(pid)
        self.peak = self.rss_before
        self.answer = "no answer"
        self.sent = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.send, args=(port,))
        self.thread.start()
        time.sleep(0.5)

    def send(self, port):
        line = b"X-Filler: " + b"a" * 8000 + b"\r\n"
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
            try:
                while self.sent < 100_000_000:
                    s.sendall(line)
                    self.sent += len(line)
                    if self.sent % (len(line) * 64) == 0:
                        self.peak = max(self.peak, rss_kib(self.pid))
                s.sendall(b"\r\n")
            except OSError:
                pass
            s.settimeout(5)
            try:
                first = s.recv(200).split(b"\r\n")[0].decode("latin1")
                self.answer = first or "closed"
            except OSError as e:
                self.answer = f"({e.__class__.__name__})"
        self.peak = max(self.peak, rss_kib(self.pid))
        self.done.set()

    def close(self):
        self.done.wait(60)
        self.thread.join()

    def note(self):
        return (f"sent {self.sent / 1e6:.1f} MB, answered {self.answer!r}, "
                f"RSS +{(self.peak - self.rss_before) / 1024:.1f} MiB at its peak")


def pipelined(port, count=5):
    """Seconds until every one of count pipelined requests was answered, and how many were."""
    start = time.monotonic()
    paths = ["/metrics", "/status.json", "/", "/nope", "/metrics"][:count]
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(b"".join(f"GET {p} HTTP/1.1\r\nHost: x\r\n\r\n".encode() for p in paths))
        deadline = start + SCRAPE_LIMIT
        statuses = []
        rest = b""
        for _ in paths:
            got = read_answer_from(s, rest, deadline)
            if got is None:
                break
            status, rest = got
            statuses.append(status)
    return time.monotonic() - start, statuses


def read_answer_from(s, buffered, deadline):
    class Buffered:
        def __init__(self, sock, data):
            self.sock, self.data = sock, data

        def settimeout(self, t):
            self.sock.settimeout(t)

        def recv(self, n):
            if self.data:
                d, self.data = self.data, b""
                return d
            return self.sock.recv(n)

    answer = read_answer(Buffered(s, buffered), deadline)
    if answer is None:
        return None
    return answer[0], answer[2]


def fmt(seconds):
    return "no answer in 10 s" if seconds is None else f"{seconds * 1000:.1f} ms"


def main():
    here = pathlib.Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser()
    parser.add_argument("program", nargs="?", default=str(here / "build/dev/src/app/quenmarkv"))
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    port = free_port()
    work = tempfile.mkdtemp(prefix="status-bench-")
    env = dict(os.environ, HOME=work, XDG_DATA_HOME=work, XDG_CONFIG_HOME=work, QT_QPA_PLATFORM="offscreen")
    program = subprocess.Popen(
        [args.program, "--sandbox", "--headless", "--platforms", "tctask", "--status-port", str(port)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, cwd=work)
    try:
        for _ in range(200):
            if scrape(port)[0] is not None:
                break
            time.sleep(0.05)
        print(f"{args.program} (pid {program.pid}), port {port}")
        cases = [
            ("nothing held", lambda: None),
            ("2 idle connections", lambda: Idle(port, 2)),
            ("200 idle connections", lambda: Idle(port, 200)),
            ("4 clients dripping a header byte a second", lambda: Dripping(port, 4)),
            ("200 idle + 4 dripping", lambda: (Idle(port, 200), Dripping(port, 4))),
            ("a 100 MB request head being sent", lambda: OversizedHead(port, program.pid)),
        ]
        for name, hold in cases:
            times = []
            notes = []
            for _ in range(args.rounds):
                held = hold()
                seconds, _status = scrape(port)
                times.append(seconds)
                for h in held if isinstance(held, tuple) else (held,):
                    if h is not None:
                        h.close()
                        if isinstance(h, OversizedHead):
                            notes.append(h.note())
                time.sleep(0.3)
            answered = [t for t in times if t is not None]
            summary = (f"median {fmt(statistics.median(answered))}, max {fmt(max(answered))}"
                       if answered else "")
            missed = len(times) - len(answered)
            print(f"{name:45s} {summary}{'; ' if summary and missed else ''}"
                  f"{f'{missed} of {len(times)} scrapes had no answer in 10 s' if missed else ''}")
            for n in notes:
                print(f"{'':45s} {n}")
        seconds, statuses = pipelined(port)
        print(f"{'5 pipelined requests':45s} {len(statuses)} of 5 answered in {fmt(seconds)}: {statuses}")
        _seconds, status = scrape(port, host="rebound.example")
        print(f"{'Host: rebound.example':45s} status {status}")
    finally:
        program.terminate()
        program.wait(30)


if __name__ == "__main__":
    sys.exit(main())
