#!/usr/bin/python3
"""A small HTTPS server for tests, on loopback and an ephemeral port.

    https_server.py --cert server.pem --key server.key [--root DIR]
                    [--routes routes.json] [--log requests.log] [--port N]
    https_server.py --plain [...]

With --plain it speaks plain HTTP instead, for tests that need an origin of
another scheme.

Prints "port N" on its first line of standard output once it listens, then
serves until its standard input closes (so it ends with the test that started
it) or it gets SIGTERM.

A request is answered from the routes first, then from the files under --root
(never outside it), else 404. routes.json maps a path (without the query) to
    {"status": 200, "headers": {"Name": "value"}, "body": "text",
     "body_file": "path", "methods": ["GET", "HEAD", "POST"],
     "drop_after": N, "cut": true}
all optional; "status" defaults to 200, "methods" to GET and HEAD. With
"drop_after", the route answers its first N requests and closes the
connection of every later one without an answer, as a server that went away
does. With "cut", the answer promises twice the body it sends, then the
connection closes. The routes
file is read afresh for each request, so a test may replace it (atomically)
while the server runs. Responses carry "Cache-Control: no-store" unless a
route sets its own. Each request is appended to --log as one JSON line:
{"method", "path", "host", "body_size", "headers"}, the headers by lower-case
name.
Standard library only.
"""

import argparse
import http.server
import json
import mimetypes
import os
import ssl
import sys
import threading
import urllib.parse

MAX_BODY = 16 * 1024 * 1024


def load_routes(path):
    if not path:
        return {}
    with open(path, encoding="utf-8") as f:
        routes = json.load(f)
    if not isinstance(routes, dict):
        raise SystemExit("routes must be a JSON object")
    return routes


def make_handler(root, routes_path, log_path):
    log_lock = threading.Lock()
    answered_lock = threading.Lock()
    answered = {}  # path -> requests a "drop_after" route answered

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
                "headers": {name.lower(): value for name, value in self.headers.items()},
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

        def answer(self, status, headers, body, head_only, cut=False):
            self.send_response(status)
            names = {name.lower() for name in headers}
            for name, value in headers.items():
                self.send_header(name, value)
            if "cache-control" not in names:
                self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(body) * 2 if cut else len(body)))
            self.end_headers()
            if not head_only:
                self.wfile.write(body)
            if cut:
                self.close_connection = True

        def dropped(self, path, route):
            if "drop_after" not in route:
                return False
            with answered_lock:
                count = answered.get(path, 0)
                if count >= int(route["drop_after"]):
                    self.close_connection = True
                    return True
                answered[path] = count + 1
            return False

        def from_route(self, route, head_only):
            status = int(route.get("status", 200))
            headers = dict(route.get("headers", {}))
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    body = f.read()
            else:
                body = str(route.get("body", "")).encode("utf-8")
            self.answer(status, headers, body, head_only, bool(route.get("cut")))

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

        def handle_any(self):
            body = self.read_body() if self.command not in ("GET", "HEAD") else b""
            if body is None:
                self.record(-1)
                self.answer(413, {"Content-Type": "text/plain"}, b"too large", False)
                return
            self.record(len(body))
            head_only = self.command == "HEAD"
            path = urllib.parse.urlsplit(self.path).path
            route = load_routes(routes_path).get(path)
            if route is not None:
                if self.command not in route.get("methods", ["GET", "HEAD"]):
                    self.answer(405, {"Content-Type": "text/plain"}, b"method not allowed", head_only)
                    return
                if not self.dropped(path, route):
                    self.from_route(route, head_only)
                return
            if self.command in ("GET", "HEAD") and self.from_root(path, head_only):
                return
            self.answer(404, {"Content-Type": "text/plain"}, b"not found", head_only)

        do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = handle_any

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, handler, context):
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
    server = Server(("127.0.0.1", args.port), handler, context)

    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port", server.server_address[1], flush=True)
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except KeyboardInterrupt:
        pass
    server.shutdown()


if __name__ == "__main__":
    main()
