#!/usr/bin/env python3
"""Start-up time and memory of the client beside a bare GTK + WebKitGTK host showing the same page.

Start-up is measured from exec to the moment the page, having shown its first view, asks for the
manifest: a loopback probe records when that request arrives. Memory is RSS and PSS of the program
and every process it started (the web processes), a few seconds after start-up.
"""
import http.server
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BUILD", os.path.join(ROOT, "build"))
RUNS = int(os.environ.get("RUNS", "7"))
SETTLE = float(os.environ.get("SETTLE", "4"))

MANIFEST = json.dumps({"latestVersion": "0.1.0", "minVersion": "0.1.0", "downloadUrl": "",
                       "notes": "", "maintenance": False, "announcement": "",
                       "heartbeatSec": 3600}).encode()

arrivals = []
arrived = threading.Event()


class Probe(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.endswith("/client/manifest"):
            arrivals.append(time.monotonic())
            arrived.set()
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(MANIFEST)))
        self.end_headers()
        self.wfile.write(MANIFEST)

    def log_message(self, *args):
        pass


def process_tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def memory_kib(root):
    rss = pss = 0
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def one_run(argv, env_extra):
    with tempfile.TemporaryDirectory() as home:
        runtime = os.path.join(home, "run")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_RUNTIME_DIR=runtime, **env_extra)
        arrived.clear()
        start = time.monotonic()
        proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            if not arrived.wait(60):
                raise RuntimeError(f"{argv[0]} never showed its first view")
            elapsed = arrivals[-1] - start
            time.sleep(SETTLE)
            rss, pss = memory_kib(proc.pid)
        finally:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(10)
        return elapsed, rss, pss


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Probe)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_port}/api"

    xvfb = None
    if "DISPLAY" not in os.environ:
        display = ":%d" % (90 + os.getpid() % 100)
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten",
                                 "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.environ["DISPLAY"] = display
        time.sleep(1)

    subjects = {
        "client": ([os.path.join(BUILD, "orvane")], {"PLATFORM_API_BASE": base}),
        "bare host": ([os.path.join(BUILD, "orvane-bench-bare-host")],
                      {"BENCH_PROBE_URL": base + "/client/manifest"}),
    }
    results = {name: [] for name in subjects}
    try:
        for name, (argv, env) in subjects.items():
            one_run(argv, env)  # warm the page cache
        for _ in range(RUNS):
            for name, (argv, env) in subjects.items():
                results[name].append(one_run(argv, env))
    finally:
        server.shutdown()
        if xvfb:
            xvfb.terminate()

    def median(name, column):
        return statistics.median(r[column] for r in results[name])

    print(f"start-up and memory, median of {RUNS} runs under Xvfb")
    print(f"{'':12} {'start-up ms':>12} {'RSS MiB':>9} {'PSS MiB':>9}")
    for name in subjects:
        print(f"{name:12} {median(name, 0) * 1000:12.1f} {median(name, 1) / 1024:9.1f} "
              f"{median(name, 2) / 1024:9.1f}")
    print(f"{'ratio':12} {median('client', 0) / median('bare host', 0):12.3f} "
          f"{median('client', 1) / median('bare host', 1):9.3f} "
          f"{median('client', 2) / median('bare host', 2):9.3f}")

    stripped = os.path.join(tempfile.gettempdir(), "orvane-stripped")
    shutil.copy(os.path.join(BUILD, "orvane"), stripped)
    subprocess.run(["strip", stripped], check=True)
    print(f"stripped client executable: {os.path.getsize(stripped) / 1024:.1f} KiB")
    os.unlink(stripped)
    print("embedded assets (bytes, plain -> Brotli):")
    sys.stdout.flush()
    subprocess.run([os.path.join(BUILD, "orvane-bench-bare-host"), "--sizes"], check=True)


if __name__ == "__main__":
    main()
