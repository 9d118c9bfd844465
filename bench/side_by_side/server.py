"""The benchmark's HTTPS server on 127.0.0.1, run on threads of the benchmark itself.

It serves the site folder; "/" serves the page the benchmark chooses (the
dashboard or the round-trip page), since the program always opens its live
address. A POST to /beacon is kept with its CLOCK_MONOTONIC receive time,
the clock the benchmark reads before each launch. Every connection and
request is kept too, with whether the TLS session was resumed, to show where
a launch spends its time.
"""
import http.server
import json
import os
import ssl
import threading
import time
import urllib.parse

MAX_BODY = 1 << 20


def mono():
    return time.clock_gettime(time.CLOCK_MONOTONIC)


class Record:
    def __init__(self):
        self.cond = threading.Condition()
        self.root = "index.html"
        self.beacons = []      # (time, query, body)
        self.requests = []     # (time, method, path, connection, resumed)
        self.connections = 0
        self.on_beacon = None  # called with (query, body) before the beacon is answered

    def add_beacon(self, t, query, body):
        with self.cond:
            self.beacons.append((t, query, body))
            self.cond.notify_all()

    def wait_beacon(self, event, after, timeout):
        """The first beacon of `event` received after `after` (monotonic s), or None after `timeout` s."""
        end = mono() + timeout
        with self.cond:
            while True:
                for t, query, body in self.beacons:
                    if t > after and query.get("event") == event:
                        return t, body
                left = end - mono()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def requests_between(self, start, end):
        with self.cond:
            return [r for r in self.requests if start <= r[0] <= end]


def make_handler(site, record):
    class Handler(http.server.SimpleHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=site, **kwargs)

        def setup(self):
            super().setup()
            with record.cond:
                record.connections += 1
                self.connection_number = record.connections

        def log_message(self, *args):
            pass

        def note(self):
            resumed = getattr(self.connection, "session_reused", None)
            with record.cond:
                record.requests.append((mono(), self.command, self.path, self.connection_number, resumed))

        def end_headers(self):
            self.send_header("Cache-Control", "no-store")
            super().end_headers()

        def do_GET(self):
            self.note()
            path, _, query = self.path.partition("?")
            if path == "/":
                self.path = "/" + record.root + ("?" + query if query else "")
            super().do_GET()

        def do_POST(self):
            t = mono()
            self.note()
            length = min(int(self.headers.get("Content-Length") or 0), MAX_BODY)
            raw = self.rfile.read(length) if length else b""
            path, _, query = self.path.partition("?")
            if path == "/beacon":
                try:
                    body = json.loads(raw or b"null")
                except ValueError:
                    body = {"unreadable": raw[:200].decode("utf-8", "replace")}
                query = dict(urllib.parse.parse_qsl(query))
                if record.on_beacon:
                    record.on_beacon(query, body)
                record.add_beacon(t, query, body)
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()

    return Handler


class Server:
    """Serves `site` over HTTPS on 127.0.0.1:`port` until stop()."""

    def __init__(self, site, port, cert, key):
        self.record = Record()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), make_handler(site, self.record))
        self.httpd.daemon_threads = True
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
