#!/usr/bin/env python3
"""A second start while one copy runs, from exec to exit, beside the first
start's time to a shown window.

One copy of the bundle runs on an Xvfb and a session bus of the script's own,
with folders of its own. In interleaved rounds the script then times, from
the spawn to the reaped exit:

  second            the bundle started again, as a user does to bring the
                    window back
  second-no-display the same with DISPLAY unset
  true              /bin/true: the floor of any start on this machine, run
                    side by side as the peer the figures are compared with

The first start is timed from the spawn until its main window is mapped, a
few times (each copy is ended with SIGTERM, the user's Quit, before the next).

Build the bundle with an identifier of its own, so that no other copy on the
machine is met on the single-instance socket:

  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \\
    -DKELMORA_TEST_TIERS= -DKELMORA_BUILD_BENCHMARKS=OFF \\
    -DKELMORA_IDENTIFIER=trade.kelmora.desktop.startbench
  cmake --build build-bench
  bench/startup/second_start.py --build build-bench

The machine may be shared: the load averages at the start and the end are
printed with the figures; compare the ratios against `true`.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TITLE = "Kelmora Trading"


def identifier_of(build):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith("KELMORA_IDENTIFIER:"):
                return line.split("=", 1)[1].strip()
    sys.exit("no KELMORA_IDENTIFIER in the build's CMakeCache.txt")


def socket_path(identifier):
    return "/tmp/" + re.sub(r"[.-]", "_", identifier) + "_si.sock"


def somebody_listens(path):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect(path)
            return True
        except OSError:
            return False


def start_display():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            sys.exit("Xvfb gave no display")
        number += chunk
    os.close(read_end)
    return server, ":" + number.decode().strip()


def start_bus():
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return bus, bus.stdout.readline().decode().strip()


def environment(display, bus_address, root):
    env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=bus_address, HOME=root + "/home",
               XDG_DATA_HOME=root + "/data", XDG_CACHE_HOME=root + "/cache",
               XDG_CONFIG_HOME=root + "/config", XDG_STATE_HOME=root + "/state",
               XDG_RUNTIME_DIR=root + "/runtime")
    env.pop("WAYLAND_DISPLAY", None)
    for sub in ("home", "data", "cache", "config", "state", "runtime"):
        os.makedirs(os.path.join(root, sub), mode=0o700, exist_ok=True)
    return env


def visible_windows(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + TITLE + "$"],
                           env=env, capture_output=True, text=True)
    return found.stdout.split()


def first_start(executable, env, root, timeout=90.0):
    """Spawn to a mapped main window, in ms; the running copy."""
    started = time.perf_counter_ns()
    with open(os.path.join(root, "first.log"), "ab") as log:
        copy = subprocess.Popen([executable], env=env, cwd=root, stdout=log, stderr=log)
    while not visible_windows(env):
        if copy.poll() is not None:
            sys.exit(f"the first copy ended with status {copy.returncode}; see {root}/first.log")
        if time.perf_counter_ns() - started > timeout * 1e9:
            sys.exit("the first copy showed no window")
    return (time.perf_counter_ns() - started) / 1e6, copy


def quit_copy(copy, path):
    copy.send_signal(signal.SIGTERM)
    copy.wait(timeout=30)
    deadline = time.monotonic() + 10
    while os.path.lexists(path) and time.monotonic() < deadline:
        time.sleep(0.01)


def timed_start(argv, env, cwd):
    """Spawn to reaped exit, in ms, and the exit status."""
    started = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter_ns() - started) / 1e6
    return elapsed, os.waitstatus_to_exitcode(status)


def summary(values):
    values = sorted(values)
    return {"n": len(values), "min_ms": round(values[0], 2), "median_ms": round(statistics.median(values), 2),
            "p90_ms": round(values[int(len(values) * 0.9) - 1], 2), "max_ms": round(values[-1], 2)}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"), help="the build folder")
    parser.add_argument("-n", type=int, default=30, help="timed rounds of second starts (after one warm-up)")
    parser.add_argument("--first", type=int, default=5, help="timed first starts")
    args = parser.parse_args()

    executable = os.path.join(os.path.abspath(args.build), "Kelmora Trading.app", "Contents", "MacOS",
                              "kelmora-desktop")
    if not os.access(executable, os.X_OK):
        sys.exit(f"no bundle at {executable}")
    path = socket_path(identifier_of(args.build))
    if somebody_listens(path):
        sys.exit(f"another copy listens on {path}: build with an identifier of the benchmark's own")

    load_before = os.getloadavg()
    root = tempfile.mkdtemp(prefix="kelmora-second-start-")
    server, display = start_display()
    bus, bus_address = start_bus()
    env = environment(display, bus_address, root)
    no_display = {k: v for k, v in env.items() if k != "DISPLAY"}
    copy = None
    try:
        firsts = []
        for _ in range(args.first):
            shown, copy = first_start(executable, env, root)
            firsts.append(shown)
            quit_copy(copy, path)
        shown, copy = first_start(executable, env, root)
        firsts.append(shown)

        kinds = {
            "second": ([executable], env),
            "second-no-display": ([executable], no_display),
            "true": (["/bin/true"], env),
        }
        times = {kind: [] for kind in kinds}
        statuses = {kind: set() for kind in kinds}
        order = list(kinds)
        for round_number in range(args.n + 1):  # the first round warms the caches up and is not counted
            for kind in order:
                argv, kind_env = kinds[kind]
                elapsed, status = timed_start(argv, kind_env, root)
                if round_number > 0:
                    times[kind].append(elapsed)
                    statuses[kind].add(status)
            order.append(order.pop(0))

        result = {kind: dict(summary(times[kind]), exit_statuses=sorted(statuses[kind])) for kind in kinds}
        result["first-start-to-window"] = summary(firsts)
        result["second/true median ratio"] = round(
            result["second"]["median_ms"] / result["true"]["median_ms"], 2)
        result["first copy still running"] = copy.poll() is None
        result["windows"] = len(visible_windows(env))
        result["load average before"] = [round(x, 2) for x in load_before]
        result["load average after"] = [round(x, 2) for x in os.getloadavg()]
        print(json.dumps(result, indent=1))
    finally:
        if copy is not None and copy.poll() is None:
            quit_copy(copy, path)
        bus.terminate()
        bus.wait()
        server.terminate()
        server.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
