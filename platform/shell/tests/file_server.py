#!/usr/bin/python3
"""A loopback HTTPS server for the test tiers.

    https_server.py --cert server.pem --key server.key --root DIR

Serves the files of DIR on 127.0.0.1 at an ephemeral port and writes
"PORT <n>" on standard output once it listens, then one line
"REQUEST <method> <path>" per request it answers. It ends when its standard
input is closed, so a test that dies never leaves it behind.

A file NAME.headers beside NAME adds its lines ("Name: value") to the answer.
"""

import argparse
import http.server
import os
import ssl
import sys
import threading


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        path = self.translate_path(self.path)
        extra = path + ".headers"
        if os.path.isfile(extra):
            with open(extra, encoding="utf-8") as f:
                for line in f:
                    name, _, value = line.strip().partition(":")
                    if name:
                        self.send_header(name.strip(), value.strip())
        super().end_headers()

    def do_GET(self):
        print(f"REQUEST GET {self.path}", flush=True)
        super().do_GET()

    def log_message(self, format, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    args = parser.parse_args()

    root = os.path.abspath(args.root)

    def handler(*a, **kw):
        return Handler(*a, directory=root, **kw)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    # Clients that hang up mid-answer (a cancelled load) are not our business.
    server.handle_error = lambda request, address: None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)

    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # ends with the test that started us
    server.shutdown()


if __name__ == "__main__":
    main()
