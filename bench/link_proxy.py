"""A distant link on loopback: a TCP proxy on 127.0.0.1 that forwards every
connection to a local port, adding a round-trip delay and an optional rate cap.

    link_proxy.py --to PORT --port-file FILE [--rtt-ms MS] [--rate BITS_PER_S]

Each direction of each connection is a delay line: a chunk read at time t is
sent on at t + rtt/2, so many chunks are on the way at once and the delay does
not limit throughput. A new connection pays one round trip more before its
first bytes arrive, as a TCP handshake would. The rate cap (for example 1G) is
one token bucket per direction shared by every connection, like the two
directions of a user's line. TLS passes through untouched, so clients keep
the server's host name (localhost) and certificate.

The listening port is written to FILE (atomically) once the proxy accepts
connections; stop the proxy by its PID.
"""
import argparse
import collections
import os
import socket
import threading
import time

CHUNK = 256 << 10
BURST = 1 << 20
# Bytes a direction may hold in flight before it stops reading (the sender's
# TCP flow control then holds back the rest): two round trips' worth at the
# capped rate, or at this rate when uncapped. Kept small when there is no
# delay, so that a sender's count of bytes sent stays close to what arrived.
MIN_WINDOW = 1 << 20
UNCAPPED_BYTES_PER_SECOND = 1e9
MIN_RCVBUF = 256 << 10


def parse_rate(text):
    """'1G', '400M', '2.5e8' -> bits per second."""
    units = {"k": 1e3, "m": 1e6, "g": 1e9}
    text = text.strip().lower()
    if text and text[-1] in units:
        return float(text[:-1]) * units[text[-1]]
    return float(text)


class LinkRate:
    """Serialises the bytes of every connection of one direction at a fixed
    rate: each chunk occupies the line for len/rate seconds."""

    def __init__(self, bits_per_second):
        self.bytes_per_second = bits_per_second / 8
        # A line left idle may catch up this much at once, so that time spent
        # in sendall after a wait is not lost from the rate.
        self.burst_seconds = BURST / self.bytes_per_second
        self.lock = threading.Lock()
        self.line_free_at = 0.0

    def wait_to_send(self, size):
        with self.lock:
            start = max(self.line_free_at, time.monotonic() - self.burst_seconds)
            self.line_free_at = start + size / self.bytes_per_second
            done = self.line_free_at
        delay = done - time.monotonic()
        if delay > 0:
            time.sleep(delay)


class Connection:
    """Both directions of one proxied connection; the last of its threads to
    finish closes the two sockets."""

    def __init__(self, client, server):
        self.sockets = (client, server)
        self.lock = threading.Lock()
        self.running = 0

    def start(self, target):
        with self.lock:
            self.running += 1
        threading.Thread(target=self._run, args=(target,), daemon=True).start()

    def _run(self, target):
        try:
            target()
        except OSError:
            self.abort()
        finally:
            with self.lock:
                self.running -= 1
                last = self.running == 0
            if last:
                for s in self.sockets:
                    s.close()

    def abort(self):
        """A reset or a failed send on either side ends both directions."""
        for s in self.sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class DelayLine:
    """One direction of a connection: a reader queues each chunk with the
    time it is due, a writer sends it on then."""

    def __init__(self, connection, source, sink, one_way, rate, not_before, window):
        self.connection = connection
        self.source, self.sink = source, sink
        self.one_way, self.rate, self.not_before = one_way, rate, not_before
        self.window = window
        self.queue = collections.deque()
        self.queued = 0
        self.closed = False
        self.ready = threading.Condition()

    def start(self):
        self.connection.start(self._read)
        self.connection.start(self._write)

    def _put(self, data):
        due = max(time.monotonic(), self.not_before) + self.one_way
        with self.ready:
            while self.queued > self.window and not self.closed:
                self.ready.wait()
            self.queue.append((due, data))
            self.queued += len(data) if data else 0
            self.ready.notify_all()

    def _read(self):
        try:
            while True:
                data = self.source.recv(CHUNK)
                self._put(data)
                if not data:
                    return
        except OSError:
            self._put(None)  # a reset reaches the other side after the delay too

    def _write(self):
        try:
            self._forward()
        finally:
            with self.ready:
                self.closed = True  # a reader waiting for room must not wait for ever
                self.ready.notify_all()

    def _forward(self):
        while True:
            with self.ready:
                while not self.queue:
                    self.ready.wait()
                due, data = self.queue.popleft()
                self.queued -= len(data) if data else 0
                self.ready.notify_all()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            if data is None:
                self.connection.abort()
                return
            if not data:
                self.sink.shutdown(socket.SHUT_WR)
                return
            if self.rate:
                self.rate.wait_to_send(len(data))
            self.sink.sendall(data)


def serve(args):
    one_way = args.rtt_ms / 2000
    rate_bits = parse_rate(args.rate) if args.rate else 0
    upstream_rate = LinkRate(rate_bits) if rate_bits else None
    downstream_rate = LinkRate(rate_bits) if rate_bits else None
    line_rate = rate_bits / 8 if rate_bits else UNCAPPED_BYTES_PER_SECOND
    window = max(MIN_WINDOW, int(2 * line_rate * args.rtt_ms / 1000))

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(512)
    temp = args.port_file + ".tmp"
    with open(temp, "w") as f:
        f.write(f"{listener.getsockname()[1]}\n")
    os.replace(temp, args.port_file)

    def accept(client):
        handshake_done = time.monotonic() + 2 * one_way
        server = socket.socket()
        if rate_bits:
            # An autotuned buffer could hold megabytes the capped line has not
            # carried yet, which the server would count as sent.
            server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, max(MIN_RCVBUF, int(line_rate / 100)))
        try:
            server.connect(("127.0.0.1", args.to))
        except OSError:
            server.close()
            client.close()
            return
        for s in (client, server):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connection = Connection(client, server)
        DelayLine(connection, client, server, one_way, upstream_rate, handshake_done, window).start()
        DelayLine(connection, server, client, one_way, downstream_rate, 0.0, window).start()

    while True:
        client, _ = listener.accept()
        threading.Thread(target=accept, args=(client,), daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--to", type=int, required=True, help="local port to forward to")
    parser.add_argument("--port-file", required=True, help="gets the listening port once ready")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (default: any free one)")
    parser.add_argument("--rtt-ms", type=float, default=0.0, help="round-trip delay added, in ms")
    parser.add_argument("--rate", help="rate cap per direction in bits/s, e.g. 1G (default: none)")
    serve(parser.parse_args())


if __name__ == "__main__":
    main()
