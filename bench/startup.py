#!/usr/bin/env python3
"""Start-up time, memory and idle cost of the client beside a bare GTK + WebKitGTK host showing the
same page with the engine's default settings.

Start-up is measured from exec to the moment the page, having shown its first view, asks for the
manifest: a loopback probe records when that request arrives. Memory is RSS and PSS of the program
and every process it started (the web processes), a few seconds after start-up. Idle is the CPU
time and the context switches of those processes over IDLE seconds with no input, both programs
running side by side, once the client's first heartbeat tick is behind it (the probe's manifest asks
for the next one an hour later).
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
IDLE = float(os.environ.get("IDLE", "60"))
# ISOLATE=1: both programs load private copies of the libraries they map, so that PSS does not
# depend on whatever else on the machine maps the same files (see README.md).
ISOLATE = os.environ.get("ISOLATE") == "1"

MANIFEST = json.dumps({"latestVersion": "0.1.0", "minVersion": "0.1.0", "downloadUrl": "",
                       "notes": "", "maintenance": False, "announcement": "",
                       "heartbeatSec": 3600}).encode()

# Manifest requests by the first segment of their path, which names the subject that asked.
arrivals = {}
arrived = threading.Condition()


class Probe(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.endswith("/client/manifest"):
            with arrived:
                arrivals.setdefault(self.path.split("/")[1], []).append(time.monotonic())
                arrived.notify_all()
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


def wait_for_requests(key, count, timeout):
    with arrived:
        if not arrived.wait_for(lambda: len(arrivals.get(key, [])) >= count, timeout):
            raise RuntimeError(f"{key}: only {len(arrivals.get(key, []))} manifest requests")
        return arrivals[key][count - 1]


def thread_counters(root):
    """Per thread of the tree: CPU nanoseconds and context switches (voluntary and not) so far."""
    counters = {}
    for pid in process_tree(root):
        try:
            for tid in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    cpu_ns = int(f.read().split()[0])
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    switches = sum(int(line.split()[1]) for line in f if "ctxt_switches:" in line)
                counters[tid] = (cpu_ns, switches)
        except OSError:
            pass  # the process or thread has just ended
    return counters


def idle_cost(before, after):
    """CPU seconds and context switches between two samples; new threads count from zero."""
    cpu_ns = switches = 0
    for tid, (cpu, count) in after.items():
        start = before.get(tid, (0, 0))
        cpu_ns += cpu - start[0]
        switches += count - start[1]
    return cpu_ns / 1e9, switches


class Subject:
    """One program started in a fresh home of its own; its manifest requests come under key."""

    def __init__(self, name, argv, env_extra, key):
        self.name, self.key = name, key
        self.home = tempfile.TemporaryDirectory()
        runtime = os.path.join(self.home.name, "run")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, **isolated_env, XDG_DATA_HOME=os.path.join(self.home.name, "data"),
                   XDG_STATE_HOME=os.path.join(self.home.name, "state"),
                   XDG_RUNTIME_DIR=runtime, **env_extra)
        with arrived:
            arrivals.pop(key, None)
        self.start = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)

    def stop(self):
        os.killpg(self.proc.pid, signal.SIGTERM)
        self.proc.wait(10)
        # The web processes end after the program: the next start must not share the CPU with them.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                os.killpg(self.proc.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        self.home.cleanup()


isolated_env = {}


def mapped_libraries(root):
    paths = set()
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/maps") as f:
                for line in f:
                    fields = line.split(maxsplit=5)
                    path = fields[5].strip() if len(fields) == 6 else ""
                    name = os.path.basename(path)
                    if path.startswith("/") and (name.endswith(".so") or ".so." in name):
                        paths.add(path)
        except OSError:
            pass
    return paths


def soname(path):
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "(SONAME)" in line:
            return line.split("[", 1)[1].rstrip("]")
    return os.path.basename(path)


def isolate(subjects, folder):
    """Copies every library the subjects map into folder, by soname, Mesa's drivers into dri/."""
    paths = set()
    for subject in subjects:
        s = Subject(*subject)
        try:
            wait_for_requests(s.key, 1, 60)
            time.sleep(SETTLE)
            paths |= mapped_libraries(s.proc.pid)
        finally:
            s.stop()
    os.makedirs(os.path.join(folder, "dri"))
    for path in paths:
        if "/dri/" in path:
            shutil.copy(path, os.path.join(folder, "dri", os.path.basename(path)))
        elif not os.path.basename(path).startswith("ld-linux"):
            shutil.copy(path, os.path.join(folder, soname(path)))
    isolated_env.update(LD_LIBRARY_PATH=folder, LIBGL_DRIVERS_PATH=os.path.join(folder, "dri"))
    return len(paths)


def one_run(subject):
    s = Subject(*subject)
    try:
        elapsed = wait_for_requests(s.key, 1, 60) - s.start
        time.sleep(SETTLE)
        rss, pss = memory_kib(s.proc.pid)
    finally:
        s.stop()
    return elapsed, rss, pss


def idle_run(subjects):
    """Both programs side by side: (CPU seconds, context switches) of each over IDLE seconds."""
    running = [Subject(*subject) for subject in subjects]
    try:
        for s in running:
            # The client asks twice: the page at its first view, the heartbeat at its first tick.
            wait_for_requests(s.key, 2 if s.name == "client" else 1, 60)
        time.sleep(SETTLE)
        before = [thread_counters(s.proc.pid) for s in running]
        time.sleep(IDLE)
        after = [thread_counters(s.proc.pid) for s in running]
    finally:
        for s in running:
            s.stop()
    return [idle_cost(b, a) for b, a in zip(before, after)]


def start_xvfb():
    """A private X server on a display it picks itself; None when one is already set."""
    if "DISPLAY" in os.environ:
        return None
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0",
                             "1280x1024x24"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        os.environ["DISPLAY"] = ":" + f.readline().strip()
    return xvfb


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Probe)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_port}"
    xvfb = start_xvfb()

    subjects = [
        ("client", [os.path.join(BUILD, "orvane")], {"PLATFORM_API_BASE": url + "/client"},
         "client"),
        ("bare host", [os.path.join(BUILD, "orvane-bench-bare-host")],
         {"BENCH_PROBE_URL": url + "/bare/client/manifest"}, "bare"),
    ]
    results = {s[0]: [] for s in subjects}
    copies = tempfile.TemporaryDirectory() if ISOLATE else None
    try:
        if copies:
            print(f"isolated: {isolate(subjects, copies.name)} libraries copied")
        for subject in subjects:
            one_run(subject)  # warm the page cache
        for _ in range(RUNS):
            for subject in subjects:
                results[subject[0]].append(one_run(subject))
        idle = idle_run(subjects) if IDLE > 0 else None
    finally:
        if copies:
            copies.cleanup()
        server.shutdown()
        if xvfb:
            xvfb.terminate()

    def median(name, column):
        return statistics.median(r[column] for r in results[name])

    def spread(name, column):
        values = [r[column] for r in results[name]]
        return (max(values) - min(values)) / statistics.median(values) * 100

    print(f"start-up and memory, median of {RUNS} runs under Xvfb (spread: max - min, % of median)")
    print(f"{'':12} {'start-up ms':>12} {'spread':>7} {'RSS MiB':>9} {'PSS MiB':>9} {'spread':>7}")
    for name in results:
        print(f"{name:12} {median(name, 0) * 1000:12.1f} {spread(name, 0):6.0f}% "
              f"{median(name, 1) / 1024:9.1f} {median(name, 2) / 1024:9.1f} {spread(name, 2):6.0f}%")
    print(f"{'ratio':12} {median('client', 0) / median('bare host', 0):12.3f} {'':7} "
          f"{median('client', 1) / median('bare host', 1):9.3f} "
          f"{median('client', 2) / median('bare host', 2):9.3f}")
    if idle:
        (client_cpu, client_switches), (bare_cpu, bare_switches) = idle
        print(f"idle for {IDLE:.0f} s, side by side, no input, no heartbeat due")
        print(f"{'':12} {'CPU ms':>12} {'switches':>9}")
        print(f"{'client':12} {client_cpu * 1000:12.0f} {client_switches:9d}")
        print(f"{'bare host':12} {bare_cpu * 1000:12.0f} {bare_switches:9d}")
        print(f"{'ratio':12} {client_cpu / max(bare_cpu, 1e-9):12.3f} "
              f"{client_switches / max(bare_switches, 1):9.3f}")

    stripped = os.path.join(tempfile.gettempdir(), f"orvane-stripped-{os.getpid()}")
    shutil.copy(os.path.join(BUILD, "orvane"), stripped)
    subprocess.run(["strip", stripped], check=True)
    print(f"stripped client executable: {os.path.getsize(stripped) / 1024:.1f} KiB")
    os.unlink(stripped)
    print("embedded assets (bytes, plain -> Brotli):")
    sys.stdout.flush()
    subprocess.run([os.path.join(BUILD, "orvane-bench-bare-host"), "--sizes"], check=True)


if __name__ == "__main__":
    main()
