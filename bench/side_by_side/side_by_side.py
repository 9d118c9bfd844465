#!/usr/bin/env python3
"""Side-by-side benchmark: the assembled program against a bare WebKitGTK window
and, when installed, `chromium --app`, on one local dashboard, in interleaved
rounds on one private display. Prints medians and ratios; see README.md.

    side_by_side.py [--build-dir DIR] [--rounds 7] [--idle 30] [--hidden 30]
                    [--rt-rounds 5] [--kinds program,bare,chromium[,bare-never][,bare-relay]]
                    [--compare-source DIR] [--out results.json]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dashboard  # noqa: E402
import procs  # noqa: E402
import session as desktop  # noqa: E402
from server import Server, mono  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
PORT = 24643  # not the end-to-end tier's ports
IDENTIFIER = "trade.kelmora.desktop.sidebyside"  # its own single-instance socket
WINDOW = (1320, 880)  # the program's main window
BUNDLE_EXE = os.path.join("Kelmora Trading.app", "Contents", "MacOS", "kelmora-desktop")
CHROMIUM = shutil.which("chromium")


# ---------------------------------------------------------------- building

def build(source, build_dir, materials, targets):
    """Configures `source` into `build_dir` against the local dashboard and its test authority."""
    subprocess.run([
        "cmake", "-S", source, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
        "-DKELMORA_BUILD_TESTS=OFF", "-DKELMORA_BUILD_BENCHMARKS=ON",
        f"-DKELMORA_LIVE_ADDRESS=https://127.0.0.1:{PORT}",
        f"-DKELMORA_EXTRA_CA={materials}/tls/ca.pem", f"-DKELMORA_IDENTIFIER={IDENTIFIER}",
    ], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j4", "--target", *targets], check=True,
                   stdout=subprocess.DEVNULL)


def prepare(args):
    build_dir = os.path.abspath(args.build_dir)
    materials = os.path.join(build_dir, "side-by-side")
    subprocess.run(["bash", os.path.join(ROOT, "tests", "support", "make_test_ca.sh"), materials + "/tls"],
                   check=True)
    size = dashboard.write_site(materials + "/site")
    exes = {}
    if not args.no_build:
        build(ROOT, build_dir, materials, ["kelmora-desktop", "side_by_side_bare_window"])
        if args.compare_source:
            build(os.path.abspath(args.compare_source), build_dir + "/compare", materials, ["kelmora-desktop"])
    exes["program"] = os.path.join(build_dir, BUNDLE_EXE)
    exes["bare"] = os.path.join(build_dir, "bench", "side_by_side", "side_by_side_bare_window")
    if args.compare_source:
        exes["compare"] = os.path.join(build_dir, "compare", BUNDLE_EXE)
    return materials, exes, size


# ---------------------------------------------------------------- one launch

class Launch:
    """One window of one kind, started in fresh profile folders, ended with its whole tree."""

    def __init__(self, kind, exes, materials, env, query):
        self.kind = kind
        self.tmp = tempfile.mkdtemp(prefix=f"side-by-side-{kind}-")
        env = dict(env)
        for sub in ("home", "cache", "data", "config", "state", "runtime"):
            os.makedirs(os.path.join(self.tmp, sub), mode=0o700)
        env.update(HOME=self.tmp + "/home", XDG_CACHE_HOME=self.tmp + "/cache", XDG_DATA_HOME=self.tmp + "/data",
                   XDG_CONFIG_HOME=self.tmp + "/config", XDG_STATE_HOME=self.tmp + "/state",
                   XDG_RUNTIME_DIR=self.tmp + "/runtime")
        url = f"https://127.0.0.1:{PORT}/?kind={kind}&{query}"
        if kind in ("program", "compare"):
            argv = [exes[kind]]  # always opens its live address
        elif kind in ("bare", "bare-never", "bare-relay"):
            argv = [exes["bare"], "--url", url, "--cert", materials + "/tls/server.pem",
                    "--width", str(WINDOW[0]), "--height", str(WINDOW[1])]
            if kind == "bare-never":  # drawn as the program draws on software GL
                argv += ["--compositing", "never"]
            if kind == "bare-relay":  # calls relayed through an isolated world, as the program's are
                argv += ["--relay", "on"]
        else:
            argv = [CHROMIUM, "--app=" + url, "--user-data-dir=" + self.tmp + "/profile", "--no-first-run",
                    "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", "--ignore-certificate-errors", "--no-sandbox", "--disable-gpu",
                    f"--window-size={WINDOW[0]},{WINDOW[1]}"]
        self.log = open(self.tmp + "/output", "w")
        self.started = mono()
        self.proc = subprocess.Popen(argv, env=env, stdout=self.log, stderr=subprocess.STDOUT, cwd=self.tmp)

    def members(self):
        return procs.tree(self.proc.pid, self.tmp)

    def end(self):
        procs.end(list(self.members()))
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def load1():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def measure(kind, args, exes, materials, server, screen):
    """Launch to loaded, memory 3 s after, idle CPU visible and (program and bare) hidden."""
    run = Launch(kind, exes, materials, screen.env, "")
    out = {"kind": kind, "load1": load1()}
    try:
        got = server.record.wait_beacon("load", run.started, args.timeout)
        if not got:
            out["error"] = "the dashboard did not load"
            return out
        loaded, body = got
        out["launch_ms"] = round((loaded - run.started) * 1e3, 1)
        timing = body.get("timing") or {}
        if timing.get("domContentLoadedEventEnd") is not None:
            out["dcl_after_navigation_ms"] = round(timing["domContentLoadedEventEnd"], 1)
        out["requests"] = [
            {"at_ms": round((t - run.started) * 1e3, 1), "what": f"{method} {path}", "connection": conn,
             "resumed": resumed}
            for t, method, path, conn, resumed in server.record.requests_between(run.started, loaded)]
        time.sleep(max(0.0, loaded + 3.0 - mono()))
        members = run.members()
        out["pss_mib"], out["pss_by_process"] = procs.pss_mib(members)
        out["uss_mib"] = procs.uss_mib(members)
        out["processes"] = len(members)
        out["idle_visible_pct"], out["visible_threads"] = procs.cpu_over(run.proc.pid, run.tmp, args.idle)
        if args.hidden and kind != "chromium":
            windows = screen.visible_windows(run.proc.pid)
            for window in windows:
                screen.close(window)
            deadline = mono() + 10
            while mono() < deadline and screen.visible_windows(run.proc.pid):
                time.sleep(0.1)
            time.sleep(1.0)
            out["still_visible"] = screen.visible_windows(run.proc.pid)
            if not windows or out["still_visible"] or run.proc.poll() is not None:
                out["error"] = "the window did not hide"
            else:
                out["idle_hidden_pct"], out["hidden_threads"] = procs.cpu_over(run.proc.pid, run.tmp, args.hidden)
        return out
    finally:
        run.end()


def round_trip(kind, args, exes, materials, server, screen):
    """Wall time per call as the page timed it, and the CPU time the window's whole tree spent per
    call between the page's two marks: on a loaded machine the wall time is mostly waiting for a
    core, the CPU time is the work a call costs."""
    run = Launch(kind, exes, materials, screen.env, f"n={args.rt_calls}")
    marks = []

    def on_beacon(query, body):
        if query.get("event") == "rt-mark":
            marks.append(sum(ticks for _, _, ticks in procs.thread_ticks(run.members()).values()))

    server.record.on_beacon = on_beacon
    try:
        got = server.record.wait_beacon("rt", run.started, args.timeout + 60)
        out = {"kind": kind, "load1": load1(), **(got[1] if got else {"error": "no round-trip figures"})}
        if got and len(marks) == 2 and got[1].get("n"):
            out["cpu_us_per_call"] = round((marks[1] - marks[0]) / procs.TICK * 1e6 / (3 * got[1]["n"]), 1)
        return out
    finally:
        server.record.on_beacon = None
        run.end()


# ---------------------------------------------------------------- summary

FIGURES = [
    ("launch_ms", "launch to dashboard loaded, ms"),
    ("dcl_after_navigation_ms", "DOMContentLoaded after navigation began, ms"),
    ("pss_mib", "whole-tree PSS 3 s after load, MiB"),
    ("uss_mib", "whole-tree USS (private) 3 s after load, MiB"),
    ("processes", "processes"),
    ("idle_visible_pct", "idle CPU visible, % of a core"),
    ("idle_hidden_pct", "idle CPU hidden, % of a core"),
]


def median_of(results, kind, key):
    values = [r[key] for r in results if r["kind"] == kind and r.get(key) is not None]
    return (statistics.median(values), min(values), max(values)) if values else None


def summarise(kinds, results, rt_results):
    subject = [k for k in kinds if k in ("program", "compare")]
    peers = [k for k in kinds if k in ("bare", "bare-never", "bare-relay", "chromium", "compare")]
    print("\nmedian (min-max) over rounds")
    print(f"{'figure':46s}" + "".join(f"{k:>22s}" for k in kinds)
          + "".join(f"{s + '/' + p:>18s}" for s in subject for p in peers if s != p))
    for key, label in FIGURES:
        line = f"{label:46s}"
        for k in kinds:
            m = median_of(results, k, key)
            line += f"{(f'{m[0]:.1f} ({m[1]:.0f}-{m[2]:.0f})' if m else 'n/a'):>22s}"
        for s in subject:
            for p in peers:
                if s == p:
                    continue
                a, b = median_of(results, s, key), median_of(results, p, key)
                line += f"{(f'{a[0] / b[0]:.2f} x' if a and b and b[0] else 'n/a'):>18s}"
        print(line)
    for key, label in (("mean_us", "page command round trip, wall us per call"),
                       ("cpu_us_per_call", "page command round trip, tree CPU us per call")):
        rt = {k: median_of(rt_results, k, key) for k in ("program", "bare", "bare-relay", "compare")}
        if not any(rt.values()):
            continue
        text = "  ".join(f"{k} {v[0]:.0f} ({v[1]:.0f}-{v[2]:.0f})" for k, v in rt.items() if v)
        ratios = "  ".join(f"{k}/{p} {rt[k][0] / rt[p][0]:.2f} x" for k in ("program", "compare")
                           for p in ("bare", "bare-relay") if rt[k] and rt[p])
        print(f"{label:46s}{text}   {ratios}")
    loads = [r["load1"] for r in results + rt_results]
    if loads:
        print(f"1-minute load during the run: median {statistics.median(loads):.1f}, "
              f"{min(loads):.1f}-{max(loads):.1f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--no-build", action="store_true", help="use what the build folder holds")
    ap.add_argument("--compare-source", help="another source tree (e.g. a checkout of main), run as kind 'compare'")
    ap.add_argument("--kinds", default="program,bare,chromium")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--idle", type=float, default=30.0, help="seconds of idle measured visible")
    ap.add_argument("--hidden", type=float, default=30.0, help="seconds of idle measured hidden (0: skip)")
    ap.add_argument("--rt-rounds", type=int, default=5, help="round-trip rounds (0: skip)")
    ap.add_argument("--rt-calls", type=int, default=1000)
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds a launch may take")
    ap.add_argument("--out", default="side-by-side-results.json")
    args = ap.parse_args()

    kinds = [k for k in args.kinds.split(",") if k != "chromium" or CHROMIUM]
    if args.compare_source and "compare" not in kinds:
        kinds.insert(1, "compare")
    if "chromium" in args.kinds and not CHROMIUM:
        print("chromium is not installed: compared with the bare window only")
    materials, exes, size = prepare(args)
    print(f"dashboard: {size} bytes; kinds: {', '.join(kinds)}", flush=True)

    results, rt_results = [], []
    server = Server(materials + "/site", PORT, materials + "/tls/server.pem", materials + "/tls/server.key").start()
    try:
        with desktop.Session() as screen:
            for k in kinds:  # a warm-up launch each, not counted: page cache, fonts, shader caches
                r = measure(k, argparse.Namespace(**{**vars(args), "idle": 1.0, "hidden": 0}), exes, materials,
                            server, screen)
                print(f"warm-up {k}: {r.get('launch_ms', r.get('error'))}", flush=True)
            for i in range(args.rounds):
                order = kinds[i % len(kinds):] + kinds[:i % len(kinds)]  # who goes first rotates
                for k in order:
                    r = measure(k, args, exes, materials, server, screen)
                    r["round"] = i + 1
                    results.append(r)
                    print(json.dumps({x: y for x, y in r.items() if x not in ("pss_by_process", "requests")}),
                          flush=True)
            server.record.root = "rt.html"
            rt_kinds = [k for k in ("program", "bare", "bare-relay", "compare") if k in kinds]
            for i in range(args.rt_rounds):
                for k in rt_kinds[i % len(rt_kinds):] + rt_kinds[:i % len(rt_kinds)]:
                    r = round_trip(k, args, exes, materials, server, screen)
                    r["round"] = i + 1
                    rt_results.append(r)
                    print(json.dumps(r), flush=True)
    finally:
        server.stop()
    with open(args.out, "w") as f:
        json.dump({"launches": results, "round_trips": rt_results}, f, indent=1)
    summarise(kinds, results, rt_results)
    print("saved", args.out)


if __name__ == "__main__":
    main()
