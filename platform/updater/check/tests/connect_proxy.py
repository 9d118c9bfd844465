#!/usr/bin/python3
"""A local HTTP proxy for the updater's tests.

  connect_proxy.py --log FILE

Listens on an ephemeral loopback port and, like every loopback server of the
tests (tests/support/loopback.py, on PYTHONPATH), says "port N" on its first
line and ends when its standard input closes. It tunnels
CONNECT requests and forwards plain requests given in absolute form, to
loopback addresses only, and appends one JSON line per request to the log:
{"method": "CONNECT", "target": "127.0.0.1:4443"}.
"""

import argparse
import json
import select
import socket
import socketserver
import threading
from urllib.parse import urlsplit

import loopback

LOOPBACK = {"127.0.0.1", "localhost", "::1", "[::1]"}
IDLE_SECONDS = 60
log_lock = threading.Lock()


def split_host_port(text, default_port):
    if text.startswith("["):
        host, _, rest = text[1:].partition("]")
        port = rest[1:] if rest.startswith(":") else ""
    else:
        host, _, port = text.rpartition(":") if ":" in text else (text, "", "")
    return host, int(port or default_port)


def relay(a, b):
    sockets = [a, b]
    while True:
        ready, _, _ = select.select(sockets, [], [], IDLE_SECONDS)
        if not ready:
            return
        for s in ready:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(65536)
            if not data:
                return
            head += data
            if len(head) > 65536:
                return
        head_end = head.index(b"\r\n\r\n") + 4
        request_line, _, rest = head[:head_end].partition(b"\r\n")
        method, target, version = request_line.decode("latin-1").split(" ", 2)
        with log_lock, open(self.server.log_path, "a") as log:
            log.write(json.dumps({"method": method, "target": target}) + "\n")

        if method == "CONNECT":
            host, port = split_host_port(target, 443)
        else:
            parts = urlsplit(target)
            host, port = parts.hostname or "", parts.port or 80
        if host not in LOOPBACK:
            client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            upstream = socket.create_connection((host.strip("[]"), port), timeout=10)
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            upstream.settimeout(None)
            if method == "CONNECT":
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                upstream.sendall(head[head_end:])
            else:
                parts = urlsplit(target)
                path = (parts.path or "/") + ("?" + parts.query if parts.query else "")
                line = "%s %s %s\r\n" % (method, path, version)
                upstream.sendall(line.encode("latin-1") + rest + head[head_end:])
            relay(client, upstream)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.log_path = args.log
    loopback.serve(server)


if __name__ == "__main__":
    main()
