#!/usr/bin/python3
"""A small HTTPS server for tests, on loopback and an ephemeral port.

    https_server.py --cert server.pem --key server.key [--root DIR]
                    [--routes routes.json] [--log requests.log] [--port N]
                    [--address 127.0.0.1 | ::1]
    https_server.py --plain [...]

With --plain it speaks plain HTTP instead, for tests that need an origin of
another scheme. It listens on --address (127.0.0.1 unless told), and like
every loopback server here (loopback.py) prints "port N" on its first line of
standard output once it listens, then serves until its standard input closes
(so it ends with the test that started it) or it gets SIGTERM.

A request is answered from the routes first, then from the files under --root
(never outside it), else 404. routes.json maps a path (without the query) to
an object whose fields are all optional:

  "status": 200               the status; 200 unless set
  "headers": {"Name": "v"}    headers of the answer, in this order
  "body": "text"              the body, as UTF-8
  "body_b64": "..."           the body in base64, for bytes that are no text
  "body_file": "path"         the body from a file
  "repeat": ["text", N]       the body as N times "text", for large bodies
  "methods": ["GET", ...]     the methods it answers, GET and HEAD unless set;
                              any other gets 405
  "gzip": true                gzips the body and says so (Content-Encoding)
  "framing": "length"         how the body's end is told: "length"
                              (Content-Length, the default), "chunked"
                              (Transfer-Encoding) or "close" (the connection
                              closes after it)
  "declared_length": "N"      the Content-Length to announce instead of the
                              body's own (any text); the connection closes
                              after the answer
  "cut": true                 announces twice the body it sends, then closes
                              the connection
  "drop_after": N             answers its first N requests and closes the
                              connection of every later one without an
                              answer, as a server that went away does
  "redirects": {"count": N, "to": "/path"}
                              answers with a chain of N 302s (through
                              ?hop=1, ?hop=2, ...) whose last one leads to "to"
  "stall": "head"             holds the request, saying nothing, until the
                              client leaves or the route is replaced; then it
                              answers from the new route. So a test keeps
                              requests waiting and releases them by changing
                              the route.
  "stall": "body"             sends the head and half the body, then holds the
                              connection the same way and closes it
  "stall_after": N            answers its first N requests and holds every
                              later one as "stall": "head" does
A hold ends by itself after two minutes.

The routes file is read afresh for each request, so a test may replace it
(atomically) while the server runs. Responses carry "Cache-Control: no-store"
unless a route sets its own. Each request is appended to --log as one JSON
line when it arrives: {"method", "path", "host", "body_size", "version",
"headers", "header_list"}: "version" as the request line says it
("HTTP/1.1"), "headers" by lower-case name, "header_list" as [name, value]
pairs in the order and spelling they came.
Standard library only.
"""

import argparse
import base64
import gzip
import http.server
import json
import mimetypes
import os
import select
import ssl
import threading
import time
import urllib.parse

import loopback

MAX_BODY = 16 * 1024 * 1024
HOLD_SECONDS = 120
PIECE = 64 * 1024


def load_routes(path):
    if not path:
        return {}
    with open(path, encoding="utf-8") as f:
        routes = json.load(f)
    if not isinstance(routes, dict):
        raise SystemExit("routes must be a JSON object")
    return routes


def body_of(route):
    if "body_b64" in route:
        return base64.b64decode(route["body_b64"])
    if "repeat" in route:
        text, count = route["repeat"]
        return str(text).encode("utf-8") * int(count)
    if "body_file" in route:
        with open(route["body_file"], "rb") as f:
            return f.read()
    return str(route.get("body", "")).encode("utf-8")


def hop_of(query):
    try:
        return int(urllib.parse.parse_qs(query).get("hop", ["0"])[0])
    except ValueError:
        return 0


def make_handler(root, routes_path, log_path):
    log_lock = threading.Lock()
    answered_lock = threading.Lock()
    answered = {}  # path -> requests a "drop_after" or "stall_after" route answered

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "KelmoraTestServer"

        def log_message(self, format, *args):  # noqa: A002 - quiet by default
            pass

        def record(self, body_size):
            if not log_path:
                return
            line = json.dumps({
                "method": self.command,
                "path": self.path,
                "host": self.headers.get("Host", ""),
                "body_size": body_size,
                "version": self.request_version,
                "headers": {name.lower(): value for name, value in self.headers.items()},
                "header_list": [[name, value] for name, value in self.headers.items()],
            })
            with log_lock, open(log_path, "a", encoding="utf-8") as f:
                f.write(line + "\n")

        def read_body(self):
            try:
                size = int(self.headers.get("Content-Length", "0"))
            except ValueError:
                size = 0
            if size < 0 or size > MAX_BODY:
                return None
            return self.rfile.read(size) if size else b""

        def write(self, piece, framing):
            if not piece:
                return
            if framing == "chunked":
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            else:
                self.wfile.write(piece)

        def answer(self, status, headers, body, head_only, framing="length", declared=None, held=None):
            self.send_response(status)
            names = {name.lower() for name in headers}
            for name, value in headers.items():
                self.send_header(name, str(value))
            if "cache-control" not in names:
                self.send_header("Cache-Control", "no-store")
            if framing == "chunked":
                self.send_header("Transfer-Encoding", "chunked")
            elif framing == "close":
                self.send_header("Connection", "close")
            else:
                self.send_header("Content-Length", str(len(body)) if declared is None else str(declared))
                if declared is not None:
                    self.close_connection = True  # what follows is out of step
            self.end_headers()
            if head_only:
                return
            if held is not None:
                self.write(body[: len(body) // 2], framing)
                self.hold(*held)
                self.close_connection = True
                return
            for start in range(0, len(body), PIECE):
                self.write(body[start:start + PIECE], framing)
            if framing == "chunked":
                self.wfile.write(b"0\r\n\r\n")

        def hold(self, path, route):
            """Says nothing until the client leaves (False) or the route of
            `path` is no longer `route` (True)."""
            self.wfile.flush()
            deadline = time.monotonic() + HOLD_SECONDS
            seen = None
            while time.monotonic() < deadline:
                ready, _, _ = select.select([self.connection], [], [], 0.05)
                if ready:
                    try:
                        if not self.connection.recv(1024):
                            return False
                    except (ssl.SSLError, OSError):
                        return False
                # Replaced atomically: a new file, so a new inode.
                try:
                    stat = os.stat(routes_path)
                except OSError:
                    continue
                if (stat.st_ino, stat.st_mtime_ns) != seen:
                    seen = (stat.st_ino, stat.st_mtime_ns)
                    if load_routes(routes_path).get(path) != route:
                        return True
            self.close_connection = True
            return False

        def dropped(self, path, route):
            if not self.counted_out(path, route, "drop_after"):
                return False
            self.close_connection = True
            return True

        # True once the route has answered as many as its `key` allows;
        # counts this request among those answered otherwise.
        def counted_out(self, path, route, key):
            if key not in route:
                return False
            with answered_lock:
                count = answered.get(path, 0)
                if count >= int(route[key]):
                    return True
                answered[path] = count + 1
            return False

        def from_route(self, path, query, route, head_only):
            redirects = route.get("redirects")
            if redirects:
                hop = hop_of(query) + 1
                target = redirects["to"] if hop >= int(redirects["count"]) else "%s?hop=%d" % (path, hop)
                self.answer(302, {"Location": target}, b"", head_only)
                return
            headers = dict(route.get("headers", {}))
            body = body_of(route)
            if route.get("gzip"):
                body = gzip.compress(body)
                headers["Content-Encoding"] = "gzip"
            declared = route.get("declared_length")
            if route.get("cut"):
                declared = len(body) * 2
            held = (path, route) if route.get("stall") == "body" else None
            self.answer(int(route.get("status", 200)), headers, body, head_only, route.get("framing", "length"),
                        declared, held)

        def from_root(self, path, head_only):
            if not root:
                return False
            relative = urllib.parse.unquote(path).lstrip("/")
            if relative == "" or relative.endswith("/"):
                relative += "index.html"
            full = os.path.realpath(os.path.join(root, relative))
            if os.path.commonpath([full, root]) != root or not os.path.isfile(full):
                return False
            with open(full, "rb") as f:
                body = f.read()
            kind = mimetypes.guess_type(full)[0] or "application/octet-stream"
            if kind.startswith("text/") or kind in ("application/javascript", "application/json"):
                kind += "; charset=utf-8"
            self.answer(200, {"Content-Type": kind}, body, head_only)
            return True

        def respond(self, head_only):
            parts = urllib.parse.urlsplit(self.path)
            path = parts.path
            while True:
                route = load_routes(routes_path).get(path)
                if route is None:
                    if not (self.command in ("GET", "HEAD") and self.from_root(path, head_only)):
                        self.answer(404, {"Content-Type": "text/plain"}, b"not found", head_only)
                    return
                if self.command not in route.get("methods", ["GET", "HEAD"]):
                    self.answer(405, {"Content-Type": "text/plain"}, b"method not allowed", head_only)
                    return
                if self.dropped(path, route):
                    return
                if route.get("stall") == "head" or self.counted_out(path, route, "stall_after"):
                    if self.hold(path, route):
                        continue  # answered from the route that replaced it
                    return
                self.from_route(path, parts.query, route, head_only)
                return

        def handle_any(self):
            body = self.read_body() if self.command not in ("GET", "HEAD") else b""
            if body is None:
                self.record(-1)
                self.answer(413, {"Content-Type": "text/plain"}, b"too large", False)
                return
            self.record(len(body))
            try:
                self.respond(self.command == "HEAD")
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                self.close_connection = True  # the client went away

        do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = handle_any

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, handler, context):
        self.address_family = loopback.family_of(address[0])
        self.tls = context
        super().__init__(address, handler)

    def get_request(self):
        sock, address = super().get_request()
        if self.tls is None:
            return sock, address
        # The handshake happens in the request's own thread, on first read,
        # so a client that stalls cannot hold up the others.
        return self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # clients that go away mid-request are normal in tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--root")
    parser.add_argument("--routes")
    parser.add_argument("--log")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--address", default="127.0.0.1")
    args = parser.parse_args()

    context = None
    if not args.plain:
        if not args.cert or not args.key:
            raise SystemExit("--cert and --key are needed, or --plain")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    root = os.path.realpath(args.root) if args.root else None
    load_routes(args.routes)  # fail at start, not at the first request
    handler = make_handler(root, args.routes, args.log)
    loopback.serve(Server((args.address, args.port), handler, context))


if __name__ == "__main__":
    main()
