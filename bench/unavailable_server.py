#!/usr/bin/env python3
"""Time until the client starts, and requests sent, when the update server
cannot be reached, does not answer or fails (and, for contrast, when it is
busy for a moment or slow but steady). Each situation is one run of the
console updater in a fresh game folder against tests/hostile/misbehaving_server.py
on loopback; the client is a stub that writes a marker.

    bench/unavailable_server.py UPDATER [LABEL]

prints one Markdown table row per situation: time from the updater's start
to the client's, requests the server saw (or, where no connection is taken,
the tries the log tells), and the updater's own log lines that matter.
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import zlib

repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
server_script = os.path.join(repo, "tests", "hostile", "misbehaving_server.py")
run_bound = 600  # seconds: only a hang is cut


def crc_field(data):
    crc = zlib.crc32(data)
    return str(crc - (1 << 32) if crc >= 1 << 31 else crc)


def publish(root, files):
    """files: [(name, bytes)]: packed streams and update.dat under root."""
    lines = []
    for name, data in files:
        packed = zlib.compress(data, 6)
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(packed)
        lines.append("%s,%d,%d,%s\n" % (name, len(packed), len(data), crc_field(data)))
    with open(os.path.join(root, "update.dat"), "w", encoding="ascii") as out:
        out.writelines(lines)


def small_files(count):
    return [("files/f%d.dat" % i, ("contents of file %d\n" % i).encode() * 40) for i in range(count)]


def start_server(work, served, routes, accepts=True):
    config = os.path.join(work, "server.json")
    events = os.path.join(work, "events.log")
    port_file = os.path.join(work, "port")
    with open(config, "w", encoding="utf-8") as out:
        json.dump({"root": served, "events": events, "routes": routes, "accepts": accepts}, out)
    process = subprocess.Popen([sys.executable, server_script, config, port_file],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while not os.path.exists(port_file):
        if time.monotonic() > deadline or process.poll() is not None:
            process.kill()
            raise RuntimeError("the misbehaving server did not start")
        time.sleep(0.05)
    with open(port_file, encoding="ascii") as file:
        return process, "http://127.0.0.1:%s/" % file.read().strip(), events


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def run_updater(updater, game, site):
    stub = os.path.join(game, "vask.exe")
    with open(stub, "w", encoding="ascii") as out:
        out.write("#!/bin/sh\ntouch vask-ran\n")
    os.chmod(stub, 0o755)
    marker = os.path.join(game, "vask-ran")
    env = dict(os.environ, QUORVEL_SITE_URL=site)
    env.pop("QUORVEL_CA_BUNDLE", None)
    started = time.monotonic()
    process = subprocess.Popen([updater], cwd=game, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not os.path.exists(marker):
        if time.monotonic() - started > run_bound:
            process.kill()
            process.wait()
            return None
        time.sleep(0.02)
    elapsed = time.monotonic() - started
    process.wait()
    return elapsed


def log_lines(game):
    lines = []
    for name in sorted(os.listdir(game)):
        if name.endswith(".log"):
            with open(os.path.join(game, name), encoding="latin-1", newline="") as file:
                lines += [entry.split(" - ", 1)[-1].strip() for entry in file.read().split("\r\n") if entry]
    return lines


def run_folders(work):
    """(served, game): the served folder and the game folder of one run."""
    served = os.path.join(work, "served")
    game = os.path.join(work, "game")
    os.makedirs(served)
    os.makedirs(game)
    os.chmod(work, 0o755)
    return served, game


def situation(updater, title, files, routes=None, accepts=True, site=None):
    with tempfile.TemporaryDirectory(prefix="quorvel-unavailable-") as work:
        served, game = run_folders(work)
        publish(served, files)
        process = None
        events = None
        if site is None:
            process, site, events = start_server(work, served, routes or {}, accepts)
        try:
            elapsed = run_updater(updater, game, site)
        finally:
            if process is not None:
                process.terminate()
                process.wait()
        requests = None
        if events is not None and os.path.exists(events):
            with open(events, encoding="utf-8") as file:
                requests = sum(1 for line in file if line.startswith("GET "))
        log = log_lines(game)
        tries = sum(1 for line in log if line.startswith(("Transfer retried:", "Transfer failed:")))
        stopped = [line for line in log if line.startswith("Update server unavailable")]
        installed = sum(1 for name, data in files
                        if os.path.exists(os.path.join(game, name)) and
                        open(os.path.join(game, name), "rb").read() == data)
        time_text = "over %d s (cut)" % run_bound if elapsed is None else "%.1f s" % elapsed
        if requests:
            sent = "%d requests" % requests
        else:
            sent = "%d %s (told in the log)" % (tries, "try" if tries == 1 else "tries")
        notes = "%d of %d files installed" % (installed, len(files))
        if stopped:
            notes += "; " + stopped[0]
        print("| %s | %s | %s | %s |" % (title, time_text, sent, notes), flush=True)


def main():
    updater = os.path.abspath(sys.argv[1])
    label = sys.argv[2] if len(sys.argv) > 2 else updater
    noise = os.urandom(1536 * 1024)
    every_file_reset = {"/update.dat": {"behaviour": "serve"}, "*": {"behaviour": "reset"}}
    print("%s\n" % label)
    print("| situation | time until the client starts | sent | outcome |")
    print("|---|---|---|---|")
    situation(updater, "the port takes no connection (SYNs unanswered)", small_files(64),
              accepts=False)
    situation(updater, "the server accepts and never answers update.dat", small_files(64),
              {"*": {"behaviour": "silent"}})
    situation(updater, "update.dat, then every file request reset; 64 stale files",
              small_files(64), every_file_reset)
    situation(updater, "the same with 200 stale files", small_files(200), every_file_reset)
    situation(updater, "update.dat, then 500 for every file; 200 stale files", small_files(200),
              {"/update.dat": {"behaviour": "serve"},
               "*": {"behaviour": "status_first", "times": 1000000000, "status": 500}})
    situation(updater, "nothing listens (connection refused)", small_files(64),
              site="http://127.0.0.1:%d/" % free_port())
    situation(updater, "the host name does not resolve", small_files(64),
              site="http://quorvel-update.invalid/")
    situation(updater, "one 503 with Retry-After: 1 for each file, then answers; 40 files",
              small_files(40),
              {"*": {"behaviour": "status_first", "times": 1, "status": 503, "retry_after": "1"}})
    situation(updater, "a steady 48 KiB/s link, one 1.5 MiB file", [("big.pak", noise)],
              {"*": {"behaviour": "drip", "piece": 4915, "delay": 0.1}})


if __name__ == "__main__":
    main()
