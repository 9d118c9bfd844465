"""The process tree of one launched window, read from /proc: its members,
their memory (PSS) and their CPU time, whole and per thread."""
import os
import signal
import time

TICK = os.sysconf("SC_CLK_TCK")


def _stat(path):
    """(comm, fields after the comm) of a /proc stat file, or None once the process is gone."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return None
    close = text.rindex(")")
    return text[text.index("(") + 1:close], text[close + 2:].split()


def _cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace")
    except OSError:
        return ""


def tree(root, marker=None):
    """{pid: comm} of `root`, its descendants, and (with `marker`) every process whose command line
    names it: a helper that left the tree (Chromium's crash handler) still belongs to the run."""
    parents, comms = {}, {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        stat = _stat(f"/proc/{name}/stat")
        if stat:
            comms[int(name)] = stat[0]
            parents[int(name)] = int(stat[1][1])
    keep = {root} if root in comms else set()
    if marker:
        keep |= {pid for pid in comms if marker in _cmdline(pid)}
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if pid not in keep and parent in keep:
                keep.add(pid)
                grew = True
    return {pid: comms[pid] for pid in keep}


def _kb(path, key):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_mib(pids):
    """Whole-tree proportional set size, and per process (comm: MiB)."""
    each = {}
    for pid, comm in pids.items():
        kb = _kb(f"/proc/{pid}/smaps_rollup", "Pss")
        each[f"{comm}[{pid}]"] = round(kb / 1024, 1)
    return round(sum(each.values()), 1), each


def uss_mib(pids):
    """Whole-tree unique set size: pages no other process maps, so other programs on the machine
    that share the same libraries (other WebKit windows) do not lower it, as they lower PSS."""
    kb = 0
    for pid in pids:
        kb += _kb(f"/proc/{pid}/smaps_rollup", "Private_Clean") + _kb(f"/proc/{pid}/smaps_rollup", "Private_Dirty")
    return round(kb / 1024, 1)


def thread_ticks(pids):
    """{(pid, tid): (process comm, thread comm, utime + stime ticks)}"""
    out = {}
    for pid, comm in pids.items():
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            stat = _stat(f"/proc/{pid}/task/{tid}/stat")
            if stat:
                out[(pid, int(tid))] = (comm, stat[0], int(stat[1][11]) + int(stat[1][12]))
    return out


def cpu_over(root, marker, seconds):
    """Share of one core the tree used over `seconds` (100 = one core), with the busiest threads."""
    before = thread_ticks(tree(root, marker))
    t0 = time.clock_gettime(time.CLOCK_MONOTONIC)
    time.sleep(seconds)
    after = thread_ticks(tree(root, marker))
    elapsed = time.clock_gettime(time.CLOCK_MONOTONIC) - t0
    used, by_thread = 0, {}
    for key, (comm, thread, ticks) in after.items():
        if key in before:
            delta = ticks - before[key][2]
            used += delta
            name = f"{comm}/{thread}"
            by_thread[name] = by_thread.get(name, 0) + delta
    pct = lambda ticks: round(ticks / TICK / elapsed * 100, 2)
    top = sorted(((pct(t), n) for n, t in by_thread.items() if t), reverse=True)[:8]
    return pct(used), [{"thread": n, "pct": p} for p, n in top]


def end(pids, grace=3.0):
    """SIGTERM, a grace period, then SIGKILL for whatever of `pids` is left."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline and any(_alive(p) for p in pids):
            time.sleep(0.05)


def _alive(pid):
    stat = _stat(f"/proc/{pid}/stat")
    return bool(stat) and stat[1][0] != "Z"
