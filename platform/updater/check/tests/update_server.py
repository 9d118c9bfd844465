#!/usr/bin/python3
"""A local update server for the updater's tests.

  update_server.py --routes FILE --log FILE [--cert PEM --key PEM] [--host ADDR]

Listens on an ephemeral loopback port, prints the port on one line and serves
until it is ended. With --cert and --key it speaks HTTPS, otherwise plain
HTTP. Routes are read from FILE (JSON) at every request, so a test can write
them once the port is known:

  { "/path": {
      "status": 200,                       answer status
      "body": "text" | "body_b64": "...",  body (or "repeat": ["x", 100000])
      "headers": {"Name": "value"},        extra answer headers
      "gzip": true,                        gzip the body, with Content-Encoding
      "framing": "length" | "chunked" | "close",
      "declared_length": "123",            Content-Length to announce instead
      "stall": "head" | "body",            hold the connection before the head,
                                           or after half the body
      "redirects": {"count": 11, "to": "/latest.json"}
  } }

An unknown path gets 404. Every request is appended to the log as one JSON
line: {"path": ..., "version": "HTTP/1.1", "headers": [[name, value], ...]}.
"""

import argparse
import base64
import gzip
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

HOLD_SECONDS = 120  # a stalled answer ends by itself after this long
log_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with log_lock, open(self.server.log_path, "a") as log:
            log.write(json.dumps({"path": self.path, "version": self.request_version,
                                "headers": list(self.headers.items())}) + "\n")
        with open(self.server.routes_path) as f:
            routes = json.load(f)
        parts = urlsplit(self.path)
        route = routes.get(parts.path)
        if route is None:
            route = {"status": 404, "body": "not found"}
        try:
            self.answer(route, parse_qs(parts.query))
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    def answer(self, route, query):
        if route.get("stall") == "head":
            self.hold()
            return
        redirects = route.get("redirects")
        if redirects:
            hop = int(query.get("hop", ["0"])[0])
            target = redirects["to"] if hop + 1 >= redirects["count"] else \
                "%s?hop=%d" % (urlsplit(self.path).path, hop + 1)
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        body = body_of(route)
        if route.get("gzip"):
            body = gzip.compress(body)
        framing = route.get("framing", "length")
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if route.get("gzip"):
            self.send_header("Content-Encoding", "gzip")
        if framing == "length":
            self.send_header("Content-Length", str(route.get("declared_length", len(body))))
        elif framing == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()

        if route.get("stall") == "body":
            self.write(body[: len(body) // 2], framing)
            self.wfile.flush()
            self.hold()
            return
        for start in range(0, len(body), 65536):
            self.write(body[start:start + 65536], framing)
        if framing == "chunked":
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def write(self, piece, framing):
        if not piece:
            return
        if framing == "chunked":
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        else:
            self.wfile.write(piece)

    def hold(self):
        """Keeps the connection open, saying nothing, until the client leaves."""
        self.wfile.flush()
        self.close_connection = True
        deadline = time.monotonic() + HOLD_SECONDS
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.connection], [], [], 0.2)
            if ready:
                try:
                    if not self.connection.recv(1024):
                        return
                except (ssl.SSLError, OSError):
                    return


def body_of(route):
    if "body_b64" in route:
        return base64.b64decode(route["body_b64"])
    if "repeat" in route:
        text, count = route["repeat"]
        return text.encode() * count
    return route.get("body", "").encode()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, family, tls):
        self.address_family = family
        self.tls = tls
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that
        # stalls in it holds up nobody else.
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)


def end_with_parent():
    """Ends the server once the test that started it has gone."""
    def watch():
        while sys.stdin.buffer.read(4096):
            pass
        os._exit(0)
    threading.Thread(target=watch, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    if args.host not in ("127.0.0.1", "::1"):
        sys.exit("loopback only")

    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    server = Server((args.host, 0), family, tls)
    server.routes_path = args.routes
    server.log_path = args.log
    end_with_parent()
    print(server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.1)


if __name__ == "__main__":
    main()
