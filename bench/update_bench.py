#!/usr/bin/env python3
"""The updater's throughput and memory beside the standard tools.

1. Verifying a 256 MiB package: the updater (read into memory + verify) beside `minisign -V`.
2. Downloading and verifying it from a loopback HTTPS update host: the updater beside `curl` to a
   file then `minisign -V`; and the updater's peak RSS against the package size.
Best of RUNS each; throughput ratios are tool time / updater time (1.0 = as fast).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BUILD", os.path.join(ROOT, "build"))
RUNS = int(os.environ.get("RUNS", "3"))
SIZE_MIB = int(os.environ.get("SIZE_MIB", "256"))
PROGRAM = os.path.join(BUILD, "orvane-bench-update")
KEYS_SCRIPT = os.path.join(ROOT, "tools", "devplatform", "make-update-keys.sh")


def best_wall(command):
    best = None
    for _ in range(RUNS):
        start = time.monotonic()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.monotonic() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def best_program(args, field="seconds"):
    best, rss = None, 0
    for _ in range(RUNS):
        out = subprocess.run([PROGRAM] + args, check=True, capture_output=True, text=True).stdout
        seconds = float(re.search(rf"\b{field}=([\d.]+)", out).group(1))
        kib = int(re.search(r"peak_rss_kib=(\d+)", out).group(1))
        best = seconds if best is None else min(best, seconds)
        rss = max(rss, kib)
    return best, rss


def main():
    if not os.path.exists(PROGRAM):
        sys.exit(f"{PROGRAM} is missing: build the target orvane-bench-update")
    work = tempfile.mkdtemp(prefix="orvane-bench-update-")
    server = None
    try:
        keys = os.path.join(work, "keys")
        root = os.path.join(work, "root")
        os.makedirs(root)
        subprocess.run([KEYS_SCRIPT, "keys", keys], check=True, stdout=subprocess.DEVNULL)
        package = os.path.join(root, "package")
        with open(package, "wb") as f:
            for _ in range(SIZE_MIB):
                f.write(os.urandom(1 << 20))
        signature = package + ".minisig"
        subprocess.run(["minisign", "-S", "-s", os.path.join(keys, "minisign.key"), "-m", package,
                        "-x", signature], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
        pubkey = os.path.join(keys, "minisign.pub")
        mib = SIZE_MIB

        # The updater verifies the package where the download left it, in memory; reading the
        # file into memory first is shown apart (minisign streams the file instead).
        verify_args = ["verify", package, signature, pubkey]
        ours, _ = best_program(verify_args, "verify_seconds")
        with_read, _ = best_program(verify_args)
        tool = best_wall(["minisign", "-Vq", "-p", pubkey, "-m", package, "-x", signature])
        print(f"verify {mib} MiB: updater {mib / ours:.0f} MiB/s in memory ({mib / with_read:.0f} "
              f"MiB/s with reading the file in), minisign -V {mib / tool:.0f} MiB/s, ratio "
              f"{tool / ours:.2f} (target >= 0.95)")

        server = subprocess.Popen([PROGRAM, "serve", root, keys], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        port = int(server.stdout.readline())
        url = f"https://127.0.0.1:{port}/download/package"
        ca = os.path.join(keys, "ca.pem")
        ours, rss = best_program(["download", url, ca, signature, pubkey])
        copy = os.path.join(work, "copy")
        curl = best_wall(["curl", "-sf", "--cacert", ca, "-o", copy, url])
        tool = curl + best_wall(["minisign", "-Vq", "-p", pubkey, "-m", copy, "-x", signature])
        print(f"download+verify {mib} MiB: updater {mib / ours:.0f} MiB/s, curl + minisign -V "
              f"{mib / tool:.0f} MiB/s, ratio {tool / ours:.2f} (target >= 0.9)")
        print(f"download+verify peak RSS: {rss / 1024:.0f} MiB for a {mib} MiB package "
              f"(target <= {mib + 32} MiB)")
    finally:
        if server:
            server.stdin.close()
            server.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
