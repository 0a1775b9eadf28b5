#!/usr/bin/env python3
"""Runs a command and samples, every 50 ms until it exits, the bytes TCP
has received on the connections to a server port (ss's bytes_received of
each, so the bytes of the link, TLS included; a connection that closes
keeps its last count); prints one JSON line: the samples
[[seconds, bytes], ...], the wall time, the user and system CPU seconds,
the peak RSS.

    rate_sampler.py PORT FOLDER COMMAND ARGS...     (the command runs in FOLDER)
"""
import json
import os
import subprocess
import sys
import time


def received_by_connection(port):
    """bytes_received of each established connection to port, by its ends."""
    listing = subprocess.run(["ss", "-tinH", "state", "established", f"dport = :{port}"],
                             capture_output=True, text=True, check=True).stdout
    counts = {}
    ends = None
    for line in listing.splitlines():
        if not line.startswith((" ", "\t")):
            ends = " ".join(line.split()[-2:])
            continue
        for field in line.split():
            if field.startswith("bytes_received:") and ends is not None:
                counts[ends] = int(field.split(":")[1])
    return counts


def main():
    port, folder, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    start = time.monotonic()
    child = subprocess.Popen(command, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = {}
    samples = []
    # wait4 gives the command's own CPU time and peak RSS (not ss's).
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid != 0:
            break
        seen.update(received_by_connection(port))
        samples.append([round(time.monotonic() - start, 4), sum(seen.values())])
        time.sleep(0.05)
    wall = time.monotonic() - start
    seen.update(received_by_connection(port))
    samples.append([round(wall, 4), sum(seen.values())])
    print(json.dumps({"status": os.waitstatus_to_exitcode(status), "wall": round(wall, 3), "user": usage.ru_utime,
                      "system": usage.ru_stime, "rss_kb": usage.ru_maxrss, "samples": samples}))


if __name__ == "__main__":
    main()
