#!/usr/bin/env python3
"""An HTTP CONNECT proxy on 127.0.0.1 for the proxy tests.

Started as: connect_proxy.py PORT_FILE [--intercept CERT KEY]
Writes the port it listens on to PORT_FILE (through a rename) once ready.
Answers CONNECT to a loopback host with 200 and relays bytes both ways;
every other request gets 405. One line on stdout per event:
  tunnel HOST:PORT     a CONNECT was accepted
  first tls|plain      what the client sent first inside the tunnel
  not connect METHOD   a request that was not CONNECT
With --intercept it ends the tunnel's TLS itself, with its own certificate
(CERT/KEY), as an intercepting proxy would; then:
  intercepted          the client sent a request over that TLS
  refused by client    it did not: the handshake failed, or the client
                       checked the certificate after it and left
"""
import os
import select
import socket
import ssl
import sys
import threading

LOOPBACK = {"127.0.0.1", "localhost", "::1", "[::1]"}
lock = threading.Lock()


def say(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def read_head(client):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = client.recv(4096)
        if not piece:
            return None, b""
        data += piece
        if len(data) > 65536:
            return None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def relay(a, b):
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 60)
        if not readable:
            return
        for s in readable:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


def intercept(client, cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    try:
        tls = context.wrap_socket(client, server_side=True)
        request = tls.recv(4096)
        tls.close()
    except (ssl.SSLError, OSError):
        request = b""
    say("intercepted" if request else "refused by client")


def handle(client, options):
    try:
        head, rest = read_head(client)
        if head is None:
            return
        method, target = (head.split("\r\n")[0].split(" ") + ["", ""])[:2]
        host, _, port = target.rpartition(":")
        if method != "CONNECT" or host not in LOOPBACK or not port.isdigit():
            say("not connect " + method)
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        say("tunnel " + target)
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        first = rest or client.recv(1, socket.MSG_PEEK)
        say("first " + ("tls" if first[:1] == b"\x16" else "plain"))
        if options:
            intercept(client, *options)
            return
        upstream = socket.create_connection((host.strip("[]"), int(port)))
        with upstream:
            if rest:
                upstream.sendall(rest)
            relay(client, upstream)
    except OSError:
        pass
    finally:
        client.close()


def main():
    port_file = sys.argv[1]
    options = None
    if len(sys.argv) >= 5 and sys.argv[2] == "--intercept":
        options = (sys.argv[3], sys.argv[4])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    with open(port_file + ".tmp", "w") as out:
        out.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=handle, args=(client, options), daemon=True).start()


if __name__ == "__main__":
    main()
