#!/usr/bin/env python3
"""An HTTP server on 127.0.0.1 that misbehaves on purpose, for the hostile tests.

Started as: misbehaving_server.py CONFIG.json PORT_FILE
The configuration names the served folder, an event log, and for some
request paths a behaviour that replaces the normal answer; the route of the
path "*", when there is one, is that of every path without a route of its
own. Every other path is served from the folder as a well-behaved HTTP/1.1
server would: 200 with Content-Length, or 404; a request with "Range:
bytes=N-" (or N-M) gets 206 with "Content-Range: bytes N-LAST/TOTAL", or
416 when N is past the end, unless "ignore_range" is true in the
configuration (then 200 with the whole file). The chosen port is written to
PORT_FILE (through a rename, so a reader never sees half of it) once the
socket listens.

With "accepts": false in the configuration the port takes no connection:
the socket listens with a backlog the server fills itself and never
accepts, so the kernel drops every further connection attempt unanswered
(as a firewall that drops packets does). Nothing is ever logged then.

Behaviours (keys of a route; "body" is the served file's bytes unless the
route gives "text"):
  cut_chunked     chunked encoding, "fraction" of the body, then the connection closes
  short_length    Content-Length of the whole body, "send_bytes" (or "fraction") of it, then close
  long_length     Content-Length of the whole body, then "extra" bytes more; connection kept
  no_length_cut   no Content-Length, "fraction" of the body, then close
  status_200      status 200 with "text" as an HTML page
  stall           Content-Length of the whole body, "fraction" of it, then nothing, forever
  drip            the whole body, "piece" bytes every "delay" seconds
  endless         Content-Length "length", then junk at "rate" bytes/s until the peer leaves
  endless_chunked chunked encoding, no length, junk at "rate" bytes/s until the peer leaves
  endless_headers a status line, then header lines at "rate" bytes/s, never a body
  no_status_line  the body alone, no status line or headers (HTTP/0.9 style)
  status          status line "status" with "fraction" of the body (default all)
  alias           the served folder's file "file" instead of the one asked for
  close_at_once   the connection closes without an answer
  reset           the connection is reset (RST) without an answer
  silent          no answer, ever; the connection stays open until the peer closes it
  serve           the normal answer (for a path the route "*" must not cover)
  shifted_range   a Range request gets 206 with as many bytes "shift" further
                  on, and a Content-Range that says so; without Range, the
                  normal answer

Behaviours that fail the first "times" requests of their path, then answer
as the well-behaved server does (Range included; "ignore_range": true in the
route ignores it for that path only; "ignore_range_first": true only in the
failing answers). A failing answer is the normal answer (the range asked
for, if any) broken as said:
  reset_first     Content-Length of the whole answer, "fraction" of it, then a
                  connection reset (RST: the socket closed with SO_LINGER 0)
  status_first    status line "status" ("503 Service Unavailable", or a number
                  such as 503) with a short page, and "Retry-After:
                  <retry_after>" when the route gives "retry_after"
  stall_first     Content-Length of the whole answer, "fraction" of it, then
                  nothing until the peer closes the connection

Events (one line each, flushed at once) go to the event log:
  "GET /path"      a request arrived ("GET /path range=bytes=100-" when it
                   had a Range header)
  "stalled /path"  a stall began (everything before it was sent)
  "endless /path"  an endless answer began
"""

import http
import json
import os
import select
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse

JUNK_BLOCK = bytes((i * 7 + 13) % 251 for i in range(64 * 1024))


class EventLog:
    def __init__(self, path):
        self._lock = threading.Lock()
        self._file = open(path, "a", encoding="utf-8", buffering=1)

    def write(self, text):
        with self._lock:
            self._file.write(text + "\n")
            self._file.flush()


class Handler(socketserver.StreamRequestHandler):
    # Keep small writes small: a drip must leave in pieces.
    disable_nagle_algorithm = True

    def handle(self):
        try:
            while self.handle_one():
                pass
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            pass

    def read_request(self):
        """(method, target, headers with lower-case names), or None."""
        line = self.rfile.readline(65537)
        if not line:
            return None
        parts = line.decode("latin-1").split()
        headers = {}
        while True:
            header = self.rfile.readline(65537)
            if not header or header in (b"\r\n", b"\n"):
                break
            name, colon, value = header.decode("latin-1").partition(":")
            if colon:
                headers[name.strip().lower()] = value.strip()
        if len(parts) < 2:
            return None
        return parts[0], parts[1], headers

    def send(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def head(self, status, headers):
        text = "HTTP/1.1 " + status + "\r\n"
        for name, value in headers:
            text += name + ": " + str(value) + "\r\n"
        self.send((text + "\r\n").encode("latin-1"))

    def handle_one(self):
        request = self.read_request()
        if request is None:
            return False
        method, target, headers = request
        path = urllib.parse.urlsplit(target).path
        range_header = headers.get("range")
        events.write(method + " " + path + ("" if range_header is None else " range=" + range_header))
        attempt = attempts.next(path)
        routes = config.get("routes", {})
        route = routes.get(path, routes.get("*"))
        if route is None or route["behaviour"] == "serve":
            return self.serve_file(path, range_header)
        if route["behaviour"] == "shifted_range":
            return self.shifted_range(path, route, range_header)
        if route["behaviour"] in FAIL_FIRST:
            return self.fail_first(path, route, attempt, range_header)
        return self.misbehave(path, route)

    def body_of(self, path, route):
        if "text" in route:
            return route["text"].encode("utf-8")
        name = route.get("file") or urllib.parse.unquote(path.lstrip("/"))
        with open(os.path.join(config["root"], name), "rb") as file:
            return file.read()

    def serve_file(self, path, range_header):
        name = urllib.parse.unquote(path.lstrip("/"))
        full = os.path.realpath(os.path.join(config["root"], name))
        root = os.path.realpath(config["root"])
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            self.page("404 Not Found", [])
            return True
        with open(full, "rb") as file:
            body = file.read()
        status, headers, sent = answer_for(body, range_header, config.get("ignore_range", False))
        self.head(status, headers)
        self.send(sent)
        return True

    def page(self, status, headers):
        text = b"<html><body>" + status.encode("latin-1") + b"</body></html>\n"
        self.head(status, headers + [("Content-Type", "text/html"), ("Content-Length", len(text))])
        self.send(text)

    def reset_connection(self):
        # Closed at once with a zero linger time, the socket sends RST and
        # no FIN (socketserver's own ending would shut the sending side
        # down first), so the peer sees a reset, not an orderly end. The
        # file objects hold the descriptor open until they are closed too.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.rfile.close()
        self.wfile.close()
        self.connection.close()

    def fail_first(self, path, route, attempt, range_header):
        ignore = route.get("ignore_range", config.get("ignore_range", False)) or \
            (attempt <= route.get("times", 1) and route.get("ignore_range_first", False))
        status, headers, sent = answer_for(self.body_of(path, route), range_header, ignore)
        if attempt > route.get("times", 1):
            self.head(status, headers)
            self.send(sent)
            return True
        kind = route["behaviour"]
        if kind == "status_first":
            extra = [("Retry-After", route["retry_after"])] if "retry_after" in route else []
            self.page(status_line(route["status"]), extra)
            return True
        self.head(status, headers)
        self.send(sent[: int(len(sent) * route.get("fraction", 0.5))])
        if kind == "reset_first":
            self.reset_connection()
            return False
        events.write("stalled " + path)
        # Nothing more is sent; the thread ends once the peer gives up.
        while self.connection.recv(65536):
            pass
        return False

    def shifted_range(self, path, route, range_header):
        body = self.body_of(path, route)
        status, headers, sent = answer_for(body, range_header, False)
        if status.startswith("206"):
            start, end = [int(n) for n in
                          dict(headers)["Content-Range"].split()[1].split("/")[0].split("-")]
            shift = min(route["shift"], len(body) - 1 - end)
            headers = [(name, "bytes %d-%d/%d" % (start + shift, end + shift, len(body))
                        if name == "Content-Range" else value) for name, value in headers]
            sent = body[start + shift : end + shift + 1]
        self.head(status, headers)
        self.send(sent)
        return True

    def misbehave(self, path, route):
        kind = route["behaviour"]
        if kind in ("endless", "endless_chunked", "endless_headers"):
            return self.endless(path, route, kind)
        if kind == "close_at_once":
            return False
        if kind == "reset":
            self.reset_connection()
            return False
        if kind == "silent":
            while self.connection.recv(65536):
                pass
            return False
        body = self.body_of(path, route)
        part = body[: int(len(body) * route.get("fraction", 0.5))]
        if kind == "cut_chunked":
            self.head("200 OK", [("Transfer-Encoding", "chunked")])
            # The chunk announces more than is sent before the close.
            self.send(b"%x\r\n" % len(body) + part)
            return False
        if kind == "short_length":
            self.head("200 OK", [("Content-Length", len(body))])
            self.send(body[: route["send_bytes"]] if "send_bytes" in route else part)
            return False
        if kind == "long_length":
            self.head("200 OK", [("Content-Length", len(body))])
            self.send(body + JUNK_BLOCK[: route["extra"]])
            return True
        if kind == "no_length_cut":
            self.head("200 OK", [("Connection", "close")])
            self.send(part)
            return False
        if kind == "status_200":
            self.head("200 OK", [("Content-Type", "text/html"), ("Content-Length", len(body))])
            self.send(body)
            return True
        if kind == "stall":
            self.head("200 OK", [("Content-Length", len(body))])
            self.send(part)
            events.write("stalled " + path)
            while True:
                time.sleep(3600)
        if kind == "drip":
            self.head("200 OK", [("Content-Length", len(body))])
            piece = route["piece"]
            for start in range(0, len(body), piece):
                self.send(body[start : start + piece])
                time.sleep(route["delay"])
            return True
        if kind == "status":
            sent = body[: int(len(body) * route.get("fraction", 1.0))]
            self.head(route["status"], [("Content-Length", len(sent))])
            self.send(sent)
            return True
        if kind == "alias":
            self.head("200 OK", [("Content-Length", len(body))])
            self.send(body)
            return True
        if kind == "no_status_line":
            self.send(body)
            return False
        raise ValueError("unknown behaviour " + kind)

    def endless(self, path, route, kind):
        rate = route["rate"]
        if kind == "endless":
            self.head("200 OK", [("Content-Length", route["length"])])
            block = JUNK_BLOCK
        elif kind == "endless_chunked":
            self.head("200 OK", [("Transfer-Encoding", "chunked")])
            block = b"%x\r\n" % len(JUNK_BLOCK) + JUNK_BLOCK + b"\r\n"
        else:
            self.send(b"HTTP/1.1 200 OK\r\n")
            block = b"X-Filler: " + b"f" * 1000 + b"\r\n"
        events.write("endless " + path)
        # Paced so the peer's disk sees a bounded amount during a test.
        started = time.monotonic()
        sent = 0
        while True:
            self.send(block)
            sent += len(block)
            ahead = sent / rate - (time.monotonic() - started)
            if ahead > 0:
                time.sleep(ahead)


FAIL_FIRST = ("reset_first", "status_first", "stall_first")


def status_line(status):
    """ "503" or 503 -> "503 Service Unavailable"; a full status line stays."""
    text = str(status)
    if text.isdigit():
        return text + " " + http.HTTPStatus(int(text)).phrase
    return text


def answer_for(body, range_header, ignore_range):
    """(status line, headers, bytes) a well-behaved server sends for body."""
    plain = ("Content-Type", "application/octet-stream")
    whole = ("200 OK", [plain, ("Content-Length", len(body))], body)
    if range_header is None or ignore_range:
        return whole
    unit, _, spec = range_header.partition("=")
    first, dash, last = spec.strip().partition("-")
    if unit.strip() != "bytes" or not dash or not first.isdigit() or \
            not (last.isdigit() or last == ""):
        return whole  # a form this server does not do: as if it had none
    start = int(first)
    total = len(body)
    if start >= total:
        return ("416 Range Not Satisfiable",
                [("Content-Range", "bytes */%d" % total), ("Content-Length", 0)], b"")
    end = min(int(last), total - 1) if last else total - 1
    if end < start:
        return whole
    return ("206 Partial Content",
            [plain, ("Content-Range", "bytes %d-%d/%d" % (start, end, total)),
             ("Content-Length", end - start + 1)],
            body[start : end + 1])


class Attempts:
    """Requests seen per path, so a behaviour can fail only the first ones."""

    def __init__(self):
        self._lock = threading.Lock()
        self._counts = {}

    def next(self, path):
        with self._lock:
            self._counts[path] = self._counts.get(path, 0) + 1
            return self._counts[path]


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def write_port(port_file, port):
    with open(port_file + ".tmp", "w", encoding="ascii") as file:
        file.write(str(port))
    os.rename(port_file + ".tmp", port_file)


def listen_without_accepting():
    """(listening socket, its fillers): a port whose backlog is full."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    fillers = []
    # Connect until an attempt is left unanswered: the queue is then full.
    for _ in range(64):
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        filler.setblocking(False)
        filler.connect_ex(listener.getsockname())
        fillers.append(filler)
        _, writable, _ = select.select([], [filler], [], 0.5)
        if not writable:
            return listener, fillers
    raise RuntimeError("the backlog never filled")


def main():
    global config, events
    with open(sys.argv[1], encoding="utf-8") as file:
        config = json.load(file)
    port_file = sys.argv[2]
    events = EventLog(config["events"])
    if not config.get("accepts", True):
        listener, _fillers = listen_without_accepting()
        write_port(port_file, listener.getsockname()[1])
        while True:
            time.sleep(3600)
    server = Server(("127.0.0.1", 0), Handler)
    write_port(port_file, server.server_address[1])
    server.serve_forever()


config = {}
events = None
attempts = Attempts()

if __name__ == "__main__":
    main()
