"""A private desktop session for the benchmark: an Xvfb display of its own, a
window manager on it (so closing a window is a real close request), and a
session bus, shared by every window launched, as on a desktop."""
import os
import subprocess
import time


class Session:
    def __init__(self, screen="1920x1080x24"):
        self.screen = screen
        self.children = []
        self.env = None

    def __enter__(self):
        # openbox now and then gives up on a fresh display at once, silently: start afresh.
        for attempt in range(5):
            try:
                return self._start()
            except RuntimeError:
                self.__exit__(None, None, None)
                self.children = []
                if attempt == 4:
                    raise
        return self

    def _start(self):
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", self.screen, "-nolisten", "tcp"],
                                pass_fds=(write,), stderr=subprocess.DEVNULL)
        self.children.append(xvfb)
        os.close(write)
        display = os.read(read, 64).decode().strip()
        os.close(read)
        if not display:
            raise RuntimeError("Xvfb did not start")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.children.append(bus)
        address = bus.stdout.readline().decode().strip()
        env = dict(os.environ, DISPLAY=":" + display, DBUS_SESSION_BUS_ADDRESS=address)
        for name in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE"):
            env.pop(name, None)
        self.env = env
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        self.children.append(wm)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and wm.poll() is None:
            if subprocess.run(["wmctrl", "-m"], env=env, capture_output=True).returncode == 0:
                return self
            time.sleep(0.1)
        raise RuntimeError("openbox did not start")

    def __exit__(self, *exc):
        for child in reversed(self.children):
            child.terminate()
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()

    def visible_windows(self, pid):
        """Ids of the windows the window manager shows for `pid` (a hidden window leaves its list)."""
        out = subprocess.run(["wmctrl", "-l", "-p"], env=self.env, capture_output=True, text=True).stdout
        return [line.split()[0] for line in out.splitlines() if len(line.split()) > 2 and line.split()[2] == str(pid)]

    def close(self, window):
        """Asks the window manager to close `window`, as the title bar's close button does."""
        subprocess.run(["wmctrl", "-i", "-c", window], env=self.env, capture_output=True)
