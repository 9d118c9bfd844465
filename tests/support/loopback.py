"""What the tests' loopback servers share (Python scripts the C++ side starts
with kelmora::test::start_script_server): they listen on a loopback address
only, say "port N" on their first line of standard output once they listen,
and serve until their standard input closes, so they end with the test that
started them, or until SIGTERM.
Standard library only.
"""

import socket
import sys
import threading

ADDRESSES = ("127.0.0.1", "::1")


def family_of(address):
    if address not in ADDRESSES:
        raise SystemExit("loopback only: " + address)
    return socket.AF_INET6 if ":" in address else socket.AF_INET


def serve(server):
    """Serves on other threads until standard input closes."""
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    print("port", server.server_address[1], flush=True)
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except KeyboardInterrupt:
        pass
    server.shutdown()
