#!/usr/bin/env python3
"""Runs a command and samples, every 50 ms until it exits, the bytes it has
read through read calls (/proc/PID/io rchar: its sockets above all, so the
bytes of the link, TLS included); prints one JSON line: the samples
[[seconds, bytes], ...], the wall time, the user and system CPU seconds.

    rate_sampler.py FOLDER COMMAND ARGS...     (the command runs in FOLDER)
"""
import json
import os
import resource
import subprocess
import sys
import time


def read_chars(pid):
    try:
        with open(f"/proc/{pid}/io") as io:
            for line in io:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def main():
    folder, command = sys.argv[1], sys.argv[2:]
    start = time.monotonic()
    child = subprocess.Popen(command, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    samples = []
    while child.poll() is None:
        chars = read_chars(child.pid)
        if chars is not None:
            samples.append([round(time.monotonic() - start, 4), chars])
        time.sleep(0.05)
    wall = time.monotonic() - start
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    print(json.dumps({"status": child.returncode, "wall": round(wall, 3), "user": usage.ru_utime,
                      "system": usage.ru_stime, "samples": samples}))


if __name__ == "__main__":
    main()
