#!/usr/bin/env python3
"""The time a pass takes when its first mirror dies half way, against the
same pass from the second mirror alone. Both mirrors are nginx on loopback
(plain HTTP), serving the same release at the same rate per request
(limit_rate); the first is stopped (SIGTERM, then SIGKILL) once half the
time the second alone needs has passed. The console updater runs in a
fresh game folder; the time is from its start until the client stub runs.

    bench/mirror_failover.py UPDATER

prints one Markdown table row per situation.
"""
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from unavailable_server import free_port, log_lines, publish, run_updater

FILES = 8
FILE_BYTES = 1024 * 1024
RATE = "128k"  # per request: each file takes 8 s


def start_nginx(folder, served):
    """nginx serving served over plain HTTP on a free loopback port."""
    port = free_port()
    os.makedirs(os.path.join(folder, "temp"), exist_ok=True)
    user = "user nobody nogroup;" if os.getuid() == 0 else ""
    with open(os.path.join(folder, "nginx.conf"), "w", encoding="ascii") as out:
        out.write("""%s
daemon off; worker_processes 1; pid %s/nginx.pid; error_log %s/error.log warn;
events { worker_connections 256; }
http {
    access_log %s/access.log;
    client_body_temp_path %s/temp/body; proxy_temp_path %s/temp/proxy;
    fastcgi_temp_path %s/temp/fastcgi; uwsgi_temp_path %s/temp/uwsgi; scgi_temp_path %s/temp/scgi;
    default_type application/octet-stream;
    server { listen 127.0.0.1:%d; root %s; location /data/ { limit_rate %s; } }
}
""" % ((user,) + (folder,) * 8 + (port, served, RATE)))
    process = subprocess.Popen(["/usr/sbin/nginx", "-c", os.path.join(folder, "nginx.conf"), "-p", folder],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                break
        except OSError:
            if time.monotonic() > deadline or process.poll() is not None:
                process.kill()
                raise RuntimeError("nginx did not start")
            time.sleep(0.05)
    return process, "http://127.0.0.1:%d/" % port, os.path.join(folder, "access.log")


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def release():
    generator = random.Random(7)
    return [("data/part%d.bin" % i, generator.randbytes(FILE_BYTES)) for i in range(FILES)]


def requests_of(access_log):
    with open(access_log, encoding="utf-8") as file:
        return [line.strip() for line in file if '"GET ' in line]


def one_pass(updater, files, stop_first_after=None):
    """Seconds until the client ran, and what each mirror was asked."""
    with tempfile.TemporaryDirectory(prefix="quorvel-failover-") as work:
        os.chmod(work, 0o755)
        mirrors = []
        for name in ("first", "second"):
            folder = os.path.join(work, name)
            served = os.path.join(folder, "served")
            os.makedirs(served)
            publish(served, files)
            os.system("chmod -R a+rX '%s'" % folder)
            mirrors.append(start_nginx(folder, served))
        game = os.path.join(work, "game")
        os.makedirs(game)
        used = mirrors if stop_first_after is not None else mirrors[1:]
        site = " ".join(url for _, url, _ in used)
        timer = None
        if stop_first_after is not None:
            timer = threading.Timer(stop_first_after, stop, [mirrors[0][0]])
            timer.start()
        try:
            elapsed = run_updater(updater, game, site)
        finally:
            if timer is not None:
                timer.cancel()
            for process, _, _ in mirrors:
                stop(process)
        installed = sum(1 for name, data in files if open(os.path.join(game, name), "rb").read() == data)
        asked = [requests_of(events) if os.path.exists(events) else [] for _, _, events in mirrors]
        return elapsed, installed, asked, log_lines(game)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    updater = os.path.abspath(sys.argv[1])
    files = release()
    alone, installed, asked, _ = one_pass(updater, files)
    print("| the second mirror alone | %.1f s | %d of %d files, %d requests |" %
          (alone, installed, FILES, len(asked[1])))
    failover, installed, asked, log = one_pass(updater, files, alone / 2)
    resumed = sum(1 for line in asked[1] if " 206 " in line)
    switched = [line for line in log if line.startswith("Update mirror unavailable")]
    print("| the first dies half way, the rest from the second | %.1f s (%.2fx) | %d of %d files; first asked %d, "
          "second %d (%d resumed by range); %s |" %
          (failover, failover / alone, installed, FILES, len(asked[0]), len(asked[1]), resumed,
           switched[0] if switched else "no switch logged"))


if __name__ == "__main__":
    main()
