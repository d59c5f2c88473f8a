#!/usr/bin/env python3
"""Whole-program tests of the control panel: the real executable, the simulated tracking
service, a private X server with a tray host, driven with real clicks.

    system_test.py CASE --panel PATH --simulator PATH

Each case runs in its own network namespace, where the panel dials the service's usual
127.0.0.1:1024, on its own display and with its own runtime directory, so cases can run in
parallel. Where no namespace can be made (or VESK_SYSTEM_TEST_NETNS=shared asks for that),
each case gives the panel a free port of its own through VESK_SERVICE_URL instead, so no case
reaches whatever listens on the host's port 1024.
"""

import argparse
import ctypes
import ctypes.util
import fcntl
import html.parser
import itertools
import json
import os
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
NETNS_MARK = "VESK_SYSTEM_TEST_NETNS"
OPEN = b"openSettingsWindow"
RESUME = b"resumeService"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


STARTED = time.monotonic()


def step(text):
    """Progress on stderr, so a failure or a hang shows how far a case got."""
    print(f"[{time.monotonic() - STARTED:6.2f} s] {text}", file=sys.stderr, flush=True)


def wait_for(what, predicate, timeout=30.0, interval=0.05):
    """Polls until predicate() gives a true value and returns it; fails after `timeout`."""
    step(f"waiting for {what}")
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


# --------------------------------------------------------------------------------------------
# Isolation


# Folders that X servers name after their display number. Servers in different network
# namespaces cannot see each other's (abstract) sockets and so pick the same number; each
# namespace gets these folders to itself, or the servers would take each other's socket
# files and compiled keymaps.
X11_PER_DISPLAY = ["/tmp/.X11-unix", "/var/lib/xkb"]


def enter_network_namespace():
    """Re-runs this script in a fresh network namespace with only an up loopback, and with
    the X servers' per-display folders of its own."""
    if os.environ.get(NETNS_MARK) == "1":
        bring_loopback_up()
        return
    if os.environ.get(NETNS_MARK) == "shared":
        return
    env = dict(os.environ, **{NETNS_MARK: "1", "VESK_REAL_UID": str(os.getuid())})
    unshare = shutil.which("unshare")
    if unshare:
        flags = ["-n", "-m"] if os.getuid() == 0 else ["-r", "-n", "-m"]
        folders = [f for f in X11_PER_DISPLAY if os.path.isdir(f)]
        mounts = " && ".join(f"mount -t tmpfs -o mode=1777 tmpfs {f}" for f in folders)
        command = [unshare, *flags, "--", "sh", "-c", mounts + ' && exec "$0" "$@"',
                   sys.executable, *sys.argv]
        probe = subprocess.run([unshare, *flags, "sh", "-c", mounts], capture_output=True)
        if probe.returncode == 0:
            os.execve(unshare, command, env)
    print("system_test: no network namespace available; the service gets a free port",
          file=sys.stderr)
    os.environ[NETNS_MARK] = "shared"


def free_port():
    """A port nothing listens on just now (the kernel's choice for a passing bind)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def bring_loopback_up():
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH", b"lo", 0)
        flags = struct.unpack("16sH", fcntl.ioctl(s, SIOCGIFFLAGS, request)[:18])[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH", b"lo", flags | IFF_UP))


class Session:
    """A private desktop: Xvfb, optionally trayer, a runtime directory and a log folder."""

    def __init__(self, args, tray=False):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="vesk-system-")
        self.runtime = os.path.join(self.dir, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.endpoint = os.path.join(self.runtime, "Tessaly")
        self.processes = []
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "DISPLAY",
                                 "QT_QPA_PLATFORM", "QT_XCB_GL_INTEGRATION")}
        self.env.update(XDG_RUNTIME_DIR=self.runtime, KESTOR_LOGDIR=os.path.join(self.dir, "logs"),
                        TZ="UTC", HOME=self.dir)
        self.env.pop("VESK_SERVICE_URL", None)
        self.port = 1024
        if os.environ.get(NETNS_MARK) == "shared":
            self.port = free_port()
            self.env["VESK_SERVICE_URL"] = f"ws://127.0.0.1:{self.port}"
        self._add_leak_suppressions()
        try:
            self._start_display()
            if tray:
                self.start_tray_host()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise

    def start_tray_host(self, attempts=3):
        """trayer, started again if it gives up: on a loaded machine it has been seen to find
        the new display not yet answering and exit at once."""
        for attempt in range(1, attempts + 1):
            trayer = self.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                                 "request", "--height", "32", "--SetDockType", "true",
                                 "--transparent", "false"], f"trayer-{attempt}")
            window = wait_for("the tray host",
                              lambda: trayer.poll() is not None
                              or self.x("xdotool", "search", "--class", "trayer"),
                              timeout=30.0)
            if trayer.poll() is None and window is not True:
                return
            step(f"trayer ended with {trayer.returncode}; starting it again")
            time.sleep(0.5)
        raise Failure(f"trayer did not start in {attempts} attempts")

    def _add_leak_suppressions(self):
        """Under LeakSanitizer, the suppressions given to us plus those of this folder."""
        if "LSAN_OPTIONS" not in self.env and "ASAN_OPTIONS" not in self.env:
            return
        options = [o for o in self.env.get("LSAN_OPTIONS", "").split(":") if o]
        inherited = [o for o in options if o.startswith("suppressions=")]
        text = "".join(read(o.partition("=")[2]) + "\n" for o in inherited)
        text += read(os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp"))
        merged = os.path.join(self.dir, "lsan.supp")
        with open(merged, "w") as f:
            f.write(text)
        options = [o for o in options if not o.startswith("suppressions=")]
        self.env["LSAN_OPTIONS"] = ":".join(options + ["suppressions=" + merged])

    def _start_display(self):
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.dir, "xvfb.out"), "wb")
        # -noreset: by default the server resets when its last client leaves, and drops a client
        # that connects meanwhile ("could not connect to display"). The waits below poll with
        # short-lived xdotool and xwininfo clients, so a program starting on a display that has
        # no other client yet would lose that race now and then.
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten",
                                 "tcp", "-screen", "0", "1024x768x24"],
                                pass_fds=(write_end,), stdout=log, stderr=subprocess.STDOUT)
        xvfb.log_path = log.name
        self.processes.append(xvfb)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        check(number, "Xvfb did not report a display")
        self.env["DISPLAY"] = ":" + number

    def spawn(self, command, name, stdin=None, env=None, umask=None, stdout=None):
        step(f"starting {' '.join(command)}")
        log = open(os.path.join(self.dir, name + ".out"), "wb")
        process = subprocess.Popen(command, env=env or self.env, stdin=stdin,
                                   stdout=log if stdout is None else stdout,
                                   stderr=log,
                                   preexec_fn=None if umask is None else lambda: os.umask(umask))
        process.log_path = log.name
        self.processes.append(process)
        return process

    def x(self, *command):
        """Output of an X client tool, or None when it fails (xdotool fails on no match)."""
        result = subprocess.run(command, env=self.env, capture_output=True, text=True)
        return result.stdout if result.returncode == 0 else None

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            process.wait()
        if kind is not None:
            # What the programs said is usually the quickest way to the cause.
            for process in self.processes:
                text = read(process.log_path) if hasattr(process, "log_path") else ""
                if text.strip():
                    tail = "\n".join(text.splitlines()[-40:])
                    print(f"--- {' '.join(map(str, process.args))}\n{tail}", file=sys.stderr)
        shutil.rmtree(self.dir, ignore_errors=True)

    # ---- the programs

    def start_panel(self, *args, umask=None):
        return self.spawn([self.args.panel, *args], "panel-%d" % len(self.processes), umask=umask)

    def run_panel(self, *args, env=None, user=None):
        """A start that is expected to end by itself (a second start)."""
        command = [self.args.panel, *args]
        step(f"second start {' '.join(args)}")
        if user is not None:
            command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", "--",
                       *command]
        return subprocess.run(command, env=env or self.env, capture_output=True, timeout=60)

    def later_start_shows_window(self, panel, which):
        """A plain later start ends at once with 0, and the running instance shows its window."""
        result = self.run_panel()
        check(result.returncode == 0, f"{which}: exit code {result.returncode}")
        wait_for("the settings window", lambda: self.settings_window(panel.pid))

    def start_simulator(self):
        log = os.path.join(self.dir, "simulator.log")
        simulator = self.spawn([self.args.simulator, "--port", str(self.port), "--log", log],
                               "simulator", stdin=subprocess.PIPE)
        simulator.request_log = log
        wait_for("the simulator to listen", lambda: "listening on" in read(simulator.log_path))
        return simulator

    def endpoint_answers(self):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            try:
                s.connect(self.endpoint)
                return True
            except OSError:
                return False

    # ---- windows

    def root(self):
        return self.x("xwininfo", "-root").split("Window id:")[1].split()[0]

    def window_info(self, window):
        tree = self.x("xwininfo", "-tree", "-id", window) or ""
        info = self.x("xwininfo", "-id", window) or ""
        fields = {}
        for line in info.splitlines():
            if ":" in line:
                key, _, value = line.strip().partition(":")
                fields[key] = value.strip()
        parent = tree.split("Parent window id:")[1].split()[0] if "Parent window id:" in tree else ""
        return {"parent": parent, "width": int(fields.get("Width", 0)),
                "height": int(fields.get("Height", 0)), "x": int(fields.get("Absolute upper-left X", 0)),
                "y": int(fields.get("Absolute upper-left Y", 0))}

    def visible_windows(self, pid):
        out = self.x("xdotool", "search", "--onlyvisible", "--pid", str(pid))
        return out.split() if out else []

    def tray_icon(self, pid):
        """The panel's window that trayer has embedded (its parent is not the root)."""
        root = self.root()
        for window in self.visible_windows(pid):
            info = self.window_info(window)
            if info["parent"] and int(info["parent"], 16) != int(root, 16) and info["width"] < 100:
                return window
        return None

    def settings_window(self, pid):
        """A large top-level window of the panel: only the settings window is one."""
        root = int(self.root(), 16)
        for window in self.visible_windows(pid):
            info = self.window_info(window)
            if info["parent"] and int(info["parent"], 16) == root and info["width"] >= 300:
                return window
        return None

    def pixels(self, window):
        result = subprocess.run(["import", "-silent", "-window", window, "ppm:-"], env=self.env,
                                capture_output=True)
        return result.stdout if result.returncode == 0 else None

    def open_tray_menu(self, panel, attempts=4):
        """Right-clicks the icon until the panel's menu is open and has the keyboard. A new
        window of the panel says nothing: balloons come and go meanwhile. Qt reuses the menu's
        window: one closed a moment ago may still be mapped when the click comes, and that
        click only closes it. So a click that opens nothing is made again."""
        icon = wait_for("the tray icon", lambda: self.tray_icon(panel.pid))
        grab = self.keyboard_grab()
        wait_for("the keyboard to be free", lambda: not grab.held())
        for attempt in range(1, attempts + 1):
            # Qt takes a press near the last one and soon after it for the second half of a
            # double click and gives the icon no press: each click lands apart from the last.
            self._menu_clicks = getattr(self, "_menu_clicks", 0) + 1
            spot = str(4 + 8 * (self._menu_clicks % 2))
            self.x("xdotool", "mousemove", "--window", icon, spot, spot, "click", "3")
            try:
                wait_for(f"the tray menu (click {attempt})", grab.held, timeout=5.0)
            except Failure:
                if attempt == attempts:
                    raise
                continue
            return

    def keyboard_grab(self):
        if getattr(self, "_keyboard_grab", None) is None:
            self._keyboard_grab = KeyboardGrab(self.env["DISPLAY"])
        return self._keyboard_grab


class KeyboardGrab:
    """Tells whether some client holds the keyboard (an open menu does) without ever taking it:
    the X server answers a grab on a window that is not mapped with AlreadyGrabbed while
    another client holds the keyboard, and with GrabNotViewable otherwise."""

    ALREADY_GRABBED = 1

    def __init__(self, display):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XCreateSimpleWindow.restype = ctypes.c_ulong
        x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + \
            [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
        x11.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        x11.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11 = x11
        self.display = x11.XOpenDisplay(display.encode())
        check(self.display, f"could not open display {display}")
        root = x11.XDefaultRootWindow(self.display)
        self.window = x11.XCreateSimpleWindow(self.display, root, 0, 0, 1, 1, 0, 0, 0)

    def held(self):
        asynchronous = 1
        status = self.x11.XGrabKeyboard(self.display, self.window, False, asynchronous,
                                        asynchronous, 0)
        if status == 0:  # not expected for an unmapped window; give it back at once
            self.x11.XUngrabKeyboard(self.display, 0)
            self.x11.XSync(self.display, False)
        return status == self.ALREADY_GRABBED


class SessionBus:
    """A private session bus in a session, and calls on it through gdbus."""

    def __init__(self, session):
        self.session = session
        bus = os.path.join(session.dir, "bus")
        session.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus
        session.spawn(["dbus-daemon", "--session", "--nofork",
                       "--address=" + session.env["DBUS_SESSION_BUS_ADDRESS"]], "dbus-daemon")
        wait_for("the session bus", lambda: os.path.exists(bus))

    def call(self, destination, path, method, *arguments):
        """gdbus's text form of the answer, or None."""
        return self.session.x("gdbus", "call", "--session", "--timeout", "10", "--dest",
                              destination, "--object-path", path, "--method", method, "--",
                              *arguments)

    def property(self, destination, path, interface, name):
        return self.call(destination, path, "org.freedesktop.DBus.Properties.Get", interface, name)

    def items(self):
        text = self.property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                             "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
        return re.findall(r"'([^']+)'", text or "")


class DBusDesktop(SessionBus):
    """A desktop's D-Bus side in a session: a private session bus, Xfce's panel, whose systray
    is a StatusNotifierItem host (it registers org.kde.StatusNotifierWatcher), the dunst
    notification server, and a monitor that records every Notify call."""

    TOOLS = ("dbus-daemon", "dbus-monitor", "gdbus", "xfce4-panel", "dunst", "dunstctl")
    XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"

    def __init__(self, session):
        super().__init__(session)
        env = session.env
        config = os.path.join(session.dir, "config")
        env["XDG_CONFIG_HOME"] = config
        # The panel's stock layout, so it starts without asking how it should look.
        channel = os.path.join(config, "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channel)
        shutil.copy("/etc/xdg/xfce4/panel/default.xml", os.path.join(channel, "xfce4-panel.xml"))
        self.monitor_log = os.path.join(session.dir, "dbus-monitor.out")
        session.spawn(["dbus-monitor", "--session",
                       "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
                       "type='method_call',interface='org.freedesktop.Notifications',"
                       "member='GetCapabilities'"],
                      "dbus-monitor")
        session.spawn([self.XFCONFD], "xfconfd")
        session.spawn(["xfce4-panel"], "xfce4-panel")
        wait_for("the panel's StatusNotifierItem host",
                 lambda: "true" in (self.property("org.kde.StatusNotifierWatcher",
                                                  "/StatusNotifierWatcher",
                                                  "org.kde.StatusNotifierWatcher",
                                                  "IsStatusNotifierHostRegistered") or ""),
                 timeout=60)
        self.start_notification_server()

    def start_notification_server(self):
        self.dunst = self.session.spawn(["dunst"], "dunst")
        wait_for("the notification server",
                 lambda: "true" in (self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus.NameHasOwner",
                                              "org.freedesktop.Notifications") or ""))

    def calls(self, member, sender=None):
        """The text of each recorded call of `member`, of those made by `sender` (a unique
        name) if one is given."""
        blocks = re.split(r"\n(?=method call |signal )", read(self.monitor_log))
        return [b for b in blocks if f"member={member}" in b
                and (sender is None or f"sender={sender} " in b)]

    @classmethod
    def missing_tool(cls):
        missing = first_missing(cls.TOOLS)
        return missing or (None if os.path.exists(cls.XFCONFD) else cls.XFCONFD)

    def notifications(self):
        """(summary, body) of every Notify call so far."""
        found, strings, inside = [], [], False
        for line in read(self.monitor_log).splitlines():
            if "member=Notify" in line:
                inside, strings = True, []
                continue
            match = re.match(r'^\s+string "(.*)"$', line)
            if inside and match:
                strings.append(match.group(1))
                if len(strings) == 4:  # application, icon, summary, body
                    found.append((strings[2], strings[3]))
                    inside = False
        return found

    def shown_texts(self):
        """What dunst put on screen for each notification it has closed: its markup read as
        markup, so tags are gone and entities are characters again."""
        result = subprocess.run(["dunstctl", "history"], env=self.session.env,
                                capture_output=True, text=True)
        if result.returncode != 0:
            return []
        shown = []
        for entry in json.loads(result.stdout)["data"][0]:
            reader = MarkupText()
            reader.feed(entry["message"]["data"])
            reader.close()
            shown.append(reader.text)
        return shown


class MarkupText(html.parser.HTMLParser):
    """The characters a reader of Pango-style markup shows."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text = ""

    def handle_data(self, data):
        self.text += data


class TrayItem:
    """Our StatusNotifierItem as the host sees it."""

    def __init__(self, desktop, name):
        self.desktop = desktop
        self.service, _, path = name.partition("/")
        self.path = "/" + path if path else "/StatusNotifierItem"

    def get(self, name):
        return self.desktop.property(self.service, self.path, "org.kde.StatusNotifierItem", name)

    def tooltip(self):
        match = re.search(r"\[\], '([^']*)'", self.get("ToolTip") or "")
        return match.group(1) if match else None

    def menu(self):
        """{label: id} of the menu's entries, in order."""
        path = re.search(r"objectpath '([^']+)'", self.get("Menu") or "")
        check(path, "the item has no menu")
        self.menu_path = path.group(1)
        layout = self.desktop.call(self.service, self.menu_path,
                                   "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]") or ""
        return {label: int(number) for number, label
                in re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", layout)}

    def click(self, entry):
        return self.desktop.call(self.service, self.menu_path, "com.canonical.dbusmenu.Event",
                                 str(entry), "clicked", "<0>", "0")

    def activate(self):
        """What a host sends for a primary click (or a double click) on the icon."""
        return self.desktop.call(self.service, self.path, "org.kde.StatusNotifierItem.Activate",
                                 "0", "0")


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def log_lines(path, kind):
    """Details of the simulator's log lines of one kind ("<time> <kind> <detail>")."""
    out = []
    for line in read(path).splitlines():
        parts = line.split(" ", 2)
        if len(parts) >= 2 and parts[1] == kind:
            out.append(parts[2] if len(parts) == 3 else "")
    return out


class FakeInstance:
    """Listens at the command endpoint in place of a running panel and records, for each
    connection, every byte received until the peer closes."""

    def __init__(self, path):
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(8)
        self.received = []
        self.lock = threading.Condition()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            connection.settimeout(30)
            data = b""
            try:
                while chunk := connection.recv(4096):
                    data += chunk
            except OSError:
                pass
            connection.close()
            with self.lock:
                self.received.append(data)
                self.lock.notify_all()

    def next_delivery(self, index):
        with self.lock:
            check(self.lock.wait_for(lambda: len(self.received) > index, timeout=30),
                  "the second start never connected")
            return self.received[index]


class WaylandSession(Session):
    """A private Wayland desktop: headless Weston instead of Xvfb, with the session type a
    Wayland desktop announces, so Qt picks its Wayland platform as it does at a log-in there.
    DISPLAY is left unset (set it to try a start beside an X server)."""

    SOCKET = "vesk-wayland"

    @staticmethod
    def missing_tool():
        missing = first_missing(("weston", "dbus-daemon", "gdbus"))
        if missing:
            return missing
        if not any(os.path.exists(os.path.join(d, "qt5/plugins/platforms/libqwayland-generic.so"))
                   for d in ("/usr/lib/x86_64-linux-gnu", "/usr/lib")):
            return "qtwayland5"
        return None if TrayHost.python() else "python3-dbus"

    def _start_display(self):
        self.env.update(WAYLAND_DISPLAY=self.SOCKET, XDG_SESSION_TYPE="wayland")
        self.spawn(["weston", "--backend=headless-backend.so", "--socket=" + self.SOCKET,
                    "--idle-time=0"], "weston")
        wait_for("the compositor", lambda: os.path.exists(os.path.join(self.runtime, self.SOCKET)))

    def start_panel(self, *args, umask=None, env=None):
        """The panel, with the client side of the Wayland protocol on its standard error:
        the only record of what its windows do that a test can read."""
        env = dict(env or self.env, WAYLAND_DEBUG="client")
        return self.spawn([self.args.panel, *args], "panel-%d" % len(self.processes), env=env,
                          umask=umask)

    @staticmethod
    def window_mapped(panel, title="Corvane Tessaly"):
        """Whether the panel has given a window of this title its picture (a buffer attached
        to a surface after the title was set)."""
        text = read(panel.log_path)
        titled = text.find(f'.set_title("{title}")')
        return titled >= 0 and re.search(r"wl_surface@\d+\.attach\(wl_buffer@", text[titled:])


class TrayHost:
    """Our own StatusNotifierItem host and notification server (tray_host.py) on the session
    bus; it can be stopped and started again."""

    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tray_host.py")

    @staticmethod
    def python():
        """An interpreter that has the D-Bus bindings (Debian's, when ours is another)."""
        for candidate in (sys.executable, "/usr/bin/python3"):
            if candidate and subprocess.run([candidate, "-c", "import dbus, gi"],
                                            capture_output=True).returncode == 0:
                return candidate
        return None

    def __init__(self, bus):
        self.bus = bus
        self.process = None
        self.starts = 0

    def start(self, *options):
        self.starts += 1
        self.process = self.bus.session.spawn([self.python(), self.SCRIPT, *options],
                                              f"tray-host-{self.starts}")
        wait_for("our tray host", lambda: "watcher ready" in read(self.process.log_path))

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        wait_for("the watcher to leave the bus",
                 lambda: "false" in (self.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus.NameHasOwner",
                                                   "org.kde.StatusNotifierWatcher") or ""))

    def notifications(self):
        """(summary, body) of every Notify call this start of the host has had."""
        return [tuple(line[len("notify "):].split("\t", 1))
                for line in read(self.process.log_path).splitlines()
                if line.startswith("notify ")]


def graphics_libraries(pid):
    """The graphics stack's libraries a process has loaded (EGL, Mesa's drivers and the LLVM
    they compile with): the panel draws nothing with them. Qt's own libraries link libGL and
    libGLX, which the dynamic loader maps at every start."""
    with open(f"/proc/{pid}/maps") as maps:
        return sorted({os.path.basename(line.split()[-1]) for line in maps
                       if re.search(r"/lib(EGL|gbm|LLVM)[._-]|_dri\.so", line)})


class SilentXServer:
    """A loopback port that takes connections and never answers, named by DISPLAY: an X server
    that hangs. It counts the connections it was given."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.display = "127.0.0.1:%d" % (self.server.getsockname()[1] - 6000)
        self.connections = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                self.connections.append(self.server.accept()[0])
            except OSError:
                return


# --------------------------------------------------------------------------------------------
# Cases

CASES = {}


def case(function):
    CASES[function.__name__] = function
    return function


@case
def forwarding(args):
    """A second start writes exactly the bytes its arguments call for, and exits with 0."""
    with Session(args) as session:
        fake = FakeInstance(session.endpoint)
        table = [([], OPEN), (["--resumeservice"], RESUME), (["--quiet"], b""),
                 (["--quiet", "--showsettings"], OPEN), (["--showsettings", "--quiet"], b"")]
        table += [(list(order), RESUME)
                  for order in itertools.permutations(["--resumeservice", "--showsettings",
                                                       "--quiet"])]
        for index, (arguments, expected) in enumerate(table):
            result = session.run_panel(*arguments)
            check(result.returncode == 0, f"{arguments}: exit code {result.returncode}")
            got = fake.next_delivery(index)
            check(got == expected, f"{arguments}: sent {got!r}, expected {expected!r}")
        check(not os.path.exists(os.path.join(session.runtime, "Local_Tessaly.lock")),
              "a start that found an instance took the session lock")


@case
def help_and_version(args):
    """--help, -h and --version print to standard output and exit with 0 at once, beside a
    running instance (which hears nothing of them) and as a first start without a display
    (which opens no endpoint and takes no lock)."""
    table = [(["--help"], b"Usage: VeskControlPanel "), (["-h"], b"Usage: VeskControlPanel "),
             (["--version"], b"VeskControlPanel "), (["--quiet", "--help"], b"Usage: ")]
    with Session(args) as session:
        fake = FakeInstance(session.endpoint)
        for arguments, starts in table:
            result = session.run_panel(*arguments)
            check(result.returncode == 0, f"{arguments}: exit code {result.returncode}")
            check(result.stdout.startswith(starts), f"{arguments}: printed {result.stdout!r}")
        # Connections are taken in order: had any start above connected, its (empty) delivery
        # would come before this one.
        check(session.run_panel().returncode == 0, "a plain second start failed")
        got = fake.next_delivery(0)
        check(got == OPEN, f"the instance first heard {got!r}")

        fake.server.close()
        os.unlink(session.endpoint)
        env = {k: v for k, v in session.env.items() if k != "DISPLAY"}
        for arguments, starts in table:
            result = session.run_panel(*arguments, env=env)
            check(result.returncode == 0, f"first start {arguments}: exit code {result.returncode}")
            check(result.stdout.startswith(starts), f"first start {arguments}: {result.stdout!r}")
            check(not os.listdir(session.runtime),
                  f"first start {arguments} left {os.listdir(session.runtime)}")


@case
def first_instance(args):
    """The first instance shows its settings window unless started with --quiet (any case,
    whole word); an oversized command does nothing; one with both commands opens the window.
    (A later start opening it is the stale_endpoint case.)"""
    with Session(args, tray=True) as session:
        for arguments, shown in [([], True), (["--quiet=1"], True),
                                 (["--showsettings", "--resumeservice"], True), (["--QUIET"], False)]:
            panel = session.start_panel(*arguments)
            wait_for(f"{arguments}: the tray icon", lambda: session.tray_icon(panel.pid))
            if shown:
                wait_for(f"{arguments}: the settings window", lambda: session.settings_window(panel.pid))
            else:
                time.sleep(1.5)
                check(session.settings_window(panel.pid) is None,
                      f"{arguments}: the settings window is shown")
            check(panel.poll() is None, f"{arguments}: the instance ended")
            # Qt links libGL itself; what must stay out is the GL integration and its driver.
            maps = read(f"/proc/{panel.pid}/maps")
            for heavy in ("xcbglintegrations", "/dri/", "libGLX_mesa", "libLLVM"):
                check(heavy not in maps, f"{arguments}: the instance loaded {heavy}")
            if shown:
                panel.kill()  # leaves the endpoint behind; the next start must cope
                panel.wait()

        # The --QUIET instance still runs with its window hidden.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
            peer.connect(session.endpoint)
            peer.sendall(b"x" * 1000 + OPEN)
            peer.settimeout(10)
            try:
                check(peer.recv(1) == b"", "the instance kept a flooding peer")
            except ConnectionResetError:
                pass
        time.sleep(1)
        check(session.settings_window(panel.pid) is None, "an oversized command made it act")

        # A delivery with both commands opens the window (and resumes, which needs no service).
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
            peer.connect(session.endpoint)
            peer.sendall(RESUME + OPEN)
        wait_for("the settings window after both commands",
                 lambda: session.settings_window(panel.pid))
        check(panel.poll() is None, "the instance ended")


@case
def tray_appears_later(args):
    """Started --quiet where there is no tray, the panel says so once and shows its settings
    window; the icon comes as soon as a tray host starts."""
    with Session(args) as session:
        panel = session.start_panel("--quiet")
        wait_for("the settings window", lambda: session.settings_window(panel.pid))
        log = os.path.join(session.env["KESTOR_LOGDIR"], "tracker_log.txt")
        wait_for("the warning", lambda: "No system tray is available" in read(log))
        session.start_tray_host()
        wait_for("the tray icon", lambda: session.tray_icon(panel.pid))
        check(read(log).count("No system tray is available") == 1, "warned more than once")
        check(panel.poll() is None, "the instance ended")


@case
def stale_endpoint(args):
    """A killed instance leaves its endpoint behind; the next start still becomes the
    instance and is reachable."""
    with Session(args) as session:
        first = session.start_panel("--quiet")
        wait_for("the first instance's endpoint", session.endpoint_answers)
        first.kill()
        first.wait()
        check(os.path.exists(session.endpoint) and not session.endpoint_answers(),
              "expected a dead endpoint after the kill")

        second = session.start_panel("--quiet")
        wait_for("the new instance's endpoint", session.endpoint_answers)
        check(second.poll() is None, "the new start did not stay")
        session.later_start_shows_window(second, "third start")


@case
def endpoint_not_listenable(args):
    """When the endpoint cannot be opened the instance still runs, and the log says why later
    starts will not reach it."""
    with Session(args, tray=True) as session:
        os.makedirs(os.path.join(session.endpoint, "in-the-way"))
        panel = session.start_panel("--quiet")
        wait_for("the tray icon", lambda: session.tray_icon(panel.pid))
        log = os.path.join(session.env["KESTOR_LOGDIR"], "tracker_log.txt")
        wait_for("the warning", lambda: "Failed to start Control Panel Local Server" in read(log))
        check(panel.poll() is None, "the instance ended")


def sanitized(pid):
    """Whether the process runs with a sanitizer's runtime."""
    maps = read(f"/proc/{pid}/maps")
    return any(name in maps for name in ("libasan", "libubsan", "libtsan"))


def first_missing(tools):
    """The first of the tools that is not on PATH, or None."""
    return next((tool for tool in tools if not shutil.which(tool)), None)


def skipped_without(missing, program="system_test"):
    """Says that the case is skipped when a tool it needs is missing; true if so."""
    if missing:
        print(f"{program}: SKIPPED: {missing} is not installed (scripts/setup.sh installs it)",
              file=sys.stderr)
    return bool(missing)


def open_sockets(pid):
    """The process's open sockets: the command connections it holds are among them, and the
    files, timers and event descriptors it opens while it starts up are not."""
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            count += os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
        except OSError:
            pass  # closed meanwhile
    return count


@case
def command_connection_flood(args):
    """1 100 command connections held open at once (more than the soft descriptor limit) cost
    the instance a handful of descriptors and not its command server: once they are gone, a
    second start opens the settings window as before."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < 1300:
        print(f"descriptor limit {hard} too low for 1 100 connections", file=sys.stderr)
        sys.exit(77)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    with Session(args) as session:
        panel = session.start_panel("--quiet")
        wait_for("the endpoint", session.endpoint_answers)
        before = open_sockets(panel.pid)
        peers = []
        try:
            step("1 100 connections")
            for _ in range(1100):
                peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                peer.connect(session.endpoint)
                peers.append(peer)
            # The instance takes every connection from the backlog; it keeps 16.
            wait_for("the instance to take them all",
                     lambda: sum(1 for p in peers if peer_closed(p)) >= 1100 - 16, timeout=60)
            # 16 connections, and whatever else the instance opened meanwhile: not 1 100.
            held = open_sockets(panel.pid) - before
            check(held < 64, f"the instance holds {held} more sockets")
            check(session.endpoint_answers(), "the command server was lost")
        finally:
            for peer in peers:
                peer.close()
        check(panel.poll() is None, "the instance ended")
        wait_for("the connections to be let go",
                 lambda: open_sockets(panel.pid) < before + 8)  # others come and go
        session.later_start_shows_window(panel, "second start")


@case
def silent_command_connections(args):
    """Peers that connect to the command server and never send anything are let go after a
    few seconds, so however many places they took, a later start is heard again."""
    with Session(args) as session:
        panel = session.start_panel("--quiet")
        wait_for("the endpoint", session.endpoint_answers)
        peers = []
        try:
            for _ in range(20):  # more than the instance holds at once
                peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                peer.connect(session.endpoint)
                peers.append(peer)
            wait_for("the instance to let every silent connection go",
                     lambda: all(peer_closed(p) for p in peers), timeout=30)
            session.later_start_shows_window(panel, "later start")
        finally:
            for peer in peers:
                peer.close()


def peer_closed(peer):
    """Whether the instance has closed this connection (without waiting)."""
    peer.setblocking(False)
    try:
        return peer.recv(1) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


@case
def command_server_lost(args):
    """When Qt gives up the command server (an accept that failed for want of descriptors),
    the instance says so and listens again as soon as it can; a later start reaches it."""
    with Session(args) as session:
        panel = session.start_panel("--quiet")
        wait_for("the endpoint", session.endpoint_answers)
        if sanitized(panel.pid):
            # The sanitizers' own checks open descriptors; without one they report errors
            # that are none.
            print("the sanitizers need descriptors of their own", file=sys.stderr)
            return SKIP
        log = os.path.join(session.env["KESTOR_LOGDIR"], "tracker_log.txt")
        wait_for("the log", lambda: os.path.exists(log))
        time.sleep(0.5)  # the event loop has settled: no descriptor is opened meanwhile
        soft, hard = resource.prlimit(panel.pid, resource.RLIMIT_NOFILE)
        # No descriptor left for the next accept: every number below the limit is taken.
        taken = {int(fd) for fd in os.listdir(f"/proc/{panel.pid}/fd")}
        lowest_free = next(n for n in range(len(taken) + 1) if n not in taken)
        resource.prlimit(panel.pid, resource.RLIMIT_NOFILE, (lowest_free, hard))
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
            peer.connect(session.endpoint)
            wait_for("the server to be lost",
                     lambda: "Control Panel Local Server stopped: " in read(log))
        resource.prlimit(panel.pid, resource.RLIMIT_NOFILE, (soft, hard))
        wait_for("the server to listen again",
                 lambda: "Control Panel Local Server listening again" in read(log))
        check(panel.poll() is None, "the instance ended")
        session.later_start_shows_window(panel, "second start")


@case
def no_private_runtime_directory(args):
    """Without a private place for its lock and endpoint a start refuses to run, and says so
    with a failing exit code rather than pretending another instance answered."""
    with Session(args) as session:
        temp = os.path.join(session.dir, "temp")
        os.mkdir(temp)
        with open(os.path.join(temp, f"corvane-{os.geteuid()}"), "w") as planted:
            planted.write("not a directory")
        env = {k: v for k, v in session.env.items() if k != "XDG_RUNTIME_DIR"}
        env["TMPDIR"] = temp
        result = session.run_panel(env=env)
        check(result.returncode == 1, f"exit code {result.returncode}")
        check(b"private runtime directory" in result.stderr, "no reason was given")


def connection_pending(listener):
    """Whether anyone connected to a listening socket that never accepts (without waiting)."""
    listener.setblocking(False)
    try:
        connection, _ = listener.accept()
    except BlockingIOError:
        return False
    connection.close()
    return True


SQUATTER = """
import os, socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(8)
print("listening", flush=True)
s.settimeout(60)
c, _ = s.accept()
data = b""
while chunk := c.recv(4096):
    data += chunk
print(len(data), flush=True)
"""


@case
def squatted_endpoint(args):
    """Someone else listening at the endpoint's name first is never taken for the running
    panel: in a runtime folder anyone may write to (1777), the panel uses its private folder
    instead and the squatter hears nothing; in our own folder, a listener of another user is
    sent nothing and the start becomes the instance."""
    with Session(args, tray=True) as session:
        shared = os.path.join(session.dir, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        squatter = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        squatter.bind(os.path.join(shared, "Tessaly"))
        squatter.listen(8)
        temp = os.path.join(session.dir, "temp")
        os.mkdir(temp)
        env = dict(session.env, XDG_RUNTIME_DIR=shared, TMPDIR=temp)
        panel = session.spawn([args.panel, "--quiet"], "panel", env=env)
        private = os.path.join(temp, f"corvane-{os.geteuid()}", "Tessaly")
        wait_for("the panel's endpoint in its private folder",
                 lambda: panel.poll() is not None or os.path.exists(private))
        check(panel.poll() is None, f"the first start ended with {panel.returncode}")
        result = session.run_panel(env=env)
        check(result.returncode == 0, f"second start: exit code {result.returncode}")
        wait_for("the settings window", lambda: session.settings_window(panel.pid))
        check(not connection_pending(squatter), "a start connected to the squatter")
        check(b"is writable by other users" in result.stderr, f"said {result.stderr!r}")
        panel.kill()
        panel.wait()

        if os.getuid() != 0 or int(os.environ.get("VESK_REAL_UID", "0")) != 0:
            print("system_test: the other user's listener needs root", file=sys.stderr)
            return
        nobody = 65534
        theirs = tempfile.mkdtemp(prefix="vesk-nobody-")
        os.chown(theirs, nobody, nobody)
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        stranger = subprocess.Popen(["setpriv", f"--reuid={nobody}", f"--regid={nobody}",
                                     "--clear-groups", python, "-c", SQUATTER,
                                     os.path.join(theirs, "Tessaly")],
                                    stdout=subprocess.PIPE, text=True)
        session.processes.append(stranger)
        check(stranger.stdout.readline().strip() == "listening", "the other user's listener")
        # Moved into our private folder, as only root or a fault could have put it there.
        os.rename(os.path.join(theirs, "Tessaly"), session.endpoint)
        panel = session.start_panel("--resumeservice")
        got = stranger.stdout.readline().strip()
        check(got == "0", f"the other user's listener received {got} bytes")
        wait_for("the panel's own endpoint", session.endpoint_answers)
        check(panel.poll() is None, f"the start ended with {panel.returncode}")
        session.later_start_shows_window(panel, "a later start")
        shutil.rmtree(theirs, ignore_errors=True)


@case
def endpoint_removed(args):
    """When the endpoint's file is removed (a cleaner of temporary files), the instance makes
    it again at once and says so; a later start reaches it."""
    with Session(args) as session:
        panel = session.start_panel("--quiet")
        # Only looked at, never connected to: a connection that ends makes the instance look
        # at its endpoint as well.
        wait_for("the endpoint", lambda: os.path.exists(session.endpoint))
        log = os.path.join(session.env["KESTOR_LOGDIR"], "tracker_log.txt")
        os.unlink(session.endpoint)
        wait_for("the endpoint again", lambda: os.path.exists(session.endpoint))
        wait_for("the log", lambda: "Control Panel Local Server listening again" in read(log))
        check("Control Panel Local Server stopped: its endpoint was removed" in read(log),
              "the loss was not logged")
        result = session.run_panel("--resumeservice")
        check(result.returncode == 0, f"later start: exit code {result.returncode}")
        session.later_start_shows_window(panel, "later start")
        check(panel.poll() is None, "the instance ended")


@case
def held_session_unreachable(args):
    """A start that finds the session held but no endpoint to deliver its command to says so
    and fails, after looking again for a few seconds; one with nothing to deliver ends with 0."""
    with Session(args) as session:
        with open(os.path.join(session.runtime, "Local_Tessaly.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            for arguments, code in [(["--quiet"], 0), (["--resumeservice"], 1), ([], 1)]:
                result = session.run_panel(*arguments)
                check(result.returncode == code,
                      f"{arguments}: exit code {result.returncode}, {result.stderr!r}")
                if code:
                    check(b"cannot be reached" in result.stderr, f"{arguments}: {result.stderr!r}")
            check(not os.path.exists(session.endpoint), "a start opened an endpoint")


@case
def no_display(args):
    """Without a display (ssh, cron, a service unit) a later start still forwards its command
    and ends with 0; a first start ends with 1 and says why, without aborting."""
    with Session(args) as session:
        env = {k: v for k, v in session.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        fake = FakeInstance(session.endpoint)
        for index, (arguments, expected) in enumerate([(["--resumeservice"], RESUME), ([], OPEN),
                                                       (["--quiet"], b"")]):
            result = session.run_panel(*arguments, env=env)
            check(result.returncode == 0,
                  f"{arguments}: exit code {result.returncode}, {result.stderr!r}")
            got = fake.next_delivery(index)
            check(got == expected, f"{arguments}: sent {got!r}, expected {expected!r}")

        fake.server.close()
        os.unlink(session.endpoint)
        for platform in (None, "xcb"):  # Qt's default, or chosen
            first = env if platform is None else dict(env, QT_QPA_PLATFORM=platform)
            result = session.run_panel("--quiet", env=first)
            check(result.returncode == 1, f"{platform}: first start: exit code {result.returncode}")
            lines = result.stderr.decode(errors="replace").splitlines()
            check(len(lines) == 1 and "no display" in lines[0], f"{platform}: said {lines!r}")
            check(not os.path.exists(session.endpoint), f"{platform}: an endpoint was opened")


@case
def give_way_window(args):
    """With a window titled "Corvane Tessaly" on the display, a start restores that window and
    ends with 0, without a command server or a tray icon."""
    if not shutil.which("xmessage"):
        print("system_test: xmessage (x11-utils) is missing", file=sys.stderr)
        return SKIP
    with Session(args, tray=True) as session:
        holder = session.spawn(["xmessage", "-title", "Corvane Tessaly", "waiting"], "xmessage")
        window = wait_for("the titled window",
                          lambda: session.x("xdotool", "search", "--name", "^Corvane Tessaly$"))
        window = window.split()[0]
        session.x("xdotool", "windowunmap", "--sync", window)

        result = session.run_panel()
        check(result.returncode == 0, f"exit code {result.returncode}")
        check(not os.path.exists(session.endpoint), "a command server was opened")
        check(window in (session.x("xdotool", "search", "--onlyvisible", "--name",
                                   "^Corvane Tessaly$") or ""), "the window was not restored")
        check(holder.poll() is None, "the window's program ended")


@case
def tray_menu(args):
    """Real clicks on the tray menu: pause reaches the service, a second start with
    --resumeservice resumes, quit ends the process at once and removes the endpoint."""
    with Session(args, tray=True) as session:
        simulator = session.start_simulator()
        panel = session.start_panel("--quiet")
        wait_for("the panel's first requests",
                 lambda: "GetPause:1" in log_lines(simulator.request_log, "recv"))

        session.open_tray_menu(panel)
        session.x("xdotool", "key", "Down", "Down", "Down", "Return")  # third entry: pause
        wait_for("SetPause:1,true", lambda: "SetPause:1,true" in log_lines(simulator.request_log, "recv"))

        result = session.run_panel("--resumeservice")
        check(result.returncode == 0, f"--resumeservice: exit code {result.returncode}")
        wait_for("SetPause:1,false", lambda: "SetPause:1,false" in log_lines(simulator.request_log, "recv"))

        session.open_tray_menu(panel)
        quit_at = time.monotonic()
        session.x("xdotool", "key", "Up", "Return")  # the last entry: quit
        try:
            code = panel.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("quit did not end the process")
        elapsed = time.monotonic() - quit_at
        print(f"system_test: quit to exit {elapsed * 1000:.0f} ms")
        # Far above the expected tens of milliseconds; it catches a shutdown that waits out
        # the client's reconnect pacing (seconds).
        check(elapsed < 1.5, f"quit took {elapsed:.2f} s")
        check(code == 0, f"exit code {code} after quit")
        check(not os.path.exists(session.endpoint), "the endpoint outlived the instance")
        closes = wait_for("the service to see the connection closed",
                          lambda: log_lines(simulator.request_log, "close"))
        check(closes[-1].startswith("1001 "), f"closed with '{closes[-1]}', not going away")


ENVIRONMENT_DUMP = """#!/bin/sh
out="$(dirname "$0")/$(basename "$0").env"
{ printf '%s\\n' "$@"; env; } > "$out.tmp" && mv "$out.tmp" "$out"
"""


def write_program(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def environment_of(dump):
    """{name: value} of the environment a dumping child reported."""
    return dict(line.partition("=")[::2] for line in read(dump).splitlines() if "=" in line)


@case
def children_environment(args):
    """The visualiser and the desktop's opener start with the environment the panel was started
    with: the graphics settings the panel makes for itself (X11 and Wayland) do not reach them;
    the user's own settings do. The opener is reached from the keyboard: Tab to the web link,
    Enter."""
    with Session(args, tray=True) as session:
        opener = os.path.join(session.dir, "bin", "xdg-open")
        write_program(opener, ENVIRONMENT_DUMP)
        session.env["PATH"] = os.path.dirname(opener) + ":" + session.env["PATH"]
        simulator = session.start_simulator()
        visualiser = os.path.join(session.dir, "tracking", "Orrery", "Orrery.exe")
        write_program(visualiser, ENVIRONMENT_DUMP)
        registry = os.path.join(session.dir, "registry.reg")
        with open(registry, "w") as f:
            f.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Corvane\\Vesk Service-64]\n"
                    f'@="{os.path.dirname(os.path.dirname(visualiser))}"\n')
        session.env["CORVANE_REGISTRY_FILE"] = registry
        own_settings = ("QT_XCB_GL_INTEGRATION", "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION")
        for users_value in (None, "none"):
            if users_value is not None:
                session.env.update(dict.fromkeys(own_settings, users_value))
            panel = session.start_panel("--quiet")
            session.open_tray_menu(panel)
            session.x("xdotool", "key", "Down", "Return")  # the first entry: the visualiser
            dump = visualiser + ".env"
            environment = wait_for(f"{users_value}: the visualiser's environment",
                                   lambda: os.path.exists(dump) and environment_of(dump))
            for name in own_settings:
                check(environment.get(name) == users_value,
                      f"the visualiser got {name}={environment.get(name)}")
            check(environment.get("DISPLAY") == session.env["DISPLAY"], "the rest did not reach it")
            os.remove(dump)

            # Connected, so the first control (Allow Images) is enabled and takes the keyboard
            # when the window shows; the web link is the next.
            wait_for("the service's answers",
                     lambda: "GetAllowImages" in log_lines(simulator.request_log, "recv"))
            check(session.run_panel().returncode == 0, "the second start failed")
            window = wait_for("the settings window", lambda: session.settings_window(panel.pid))
            session.x("xdotool", "windowfocus", "--sync", window, "key", "Tab", "Return")
            dump = opener + ".env"
            environment = wait_for(f"{users_value}: the opener's environment",
                                   lambda: os.path.exists(dump) and environment_of(dump))
            address = read(dump).splitlines()[0]
            check(address.startswith("https://") and "download" in address,
                  f"the opener was given {address!r}, not the download page")
            for name in own_settings:
                check(environment.get(name) == users_value,
                      f"the opener got {name}={environment.get(name)}")
            os.remove(dump)
            panel.terminate()
            check(panel.wait(timeout=30) == 0, "the panel did not end cleanly")


@case
def termination_signals(args):
    """SIGTERM (the end of a desktop session), SIGINT (Ctrl-C) and SIGHUP (a closed terminal)
    end the panel as the quit action does: exit code 0, the endpoint gone, the lock free for
    the next start."""
    with Session(args, tray=True) as session:
        simulator = session.start_simulator()
        for name, number in [("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT),
                             ("SIGHUP", signal.SIGHUP)]:
            opened = len(log_lines(simulator.request_log, "open"))
            # The second round's panel only becomes the instance if the first let go of the lock.
            panel = session.start_panel("--quiet")
            wait_for(f"{name}: the endpoint", session.endpoint_answers)
            wait_for(f"{name}: the tray icon", lambda: session.tray_icon(panel.pid))
            wait_for(f"{name}: the connection",
                     lambda: len(log_lines(simulator.request_log, "open")) > opened)
            closes = len(log_lines(simulator.request_log, "close"))
            panel.send_signal(number)
            try:
                code = panel.wait(timeout=10)
            except subprocess.TimeoutExpired:
                raise Failure(f"{name} did not end the panel")
            check(code == 0, f"{name}: exit code {code}")
            check(not os.path.exists(session.endpoint), f"{name}: the endpoint outlived the panel")
            wait_for(f"{name}: the service to see the connection closed",
                     lambda: len(log_lines(simulator.request_log, "close")) > closes)
            last = log_lines(simulator.request_log, "close")[-1]
            check(last.startswith("1001 "), f"{name}: closed with '{last}', not going away")


@case
def closed_console(args):
    """A standard output whose reader has gone (`VeskControlPanel | head -1`, a launcher that
    closed its pipe) does not end the panel: its log lines still reach the file."""
    with Session(args) as session:
        read_end, write_end = os.pipe()
        os.close(read_end)
        panel = session.spawn([args.panel, "--quiet"], "panel", stdout=write_end)
        os.close(write_end)
        log = os.path.join(session.env["KESTOR_LOGDIR"], "tracker_log.txt")
        # Written to standard output first, then to the file; the panel runs without a tray.
        wait_for("the warning in the file, or the panel's end",
                 lambda: panel.poll() is not None or "No system tray is available" in read(log))
        check(panel.poll() is None, f"the panel ended with {panel.returncode}")
        wait_for("the settings window", lambda: session.settings_window(panel.pid))
        check(panel.poll() is None, f"the panel ended with {panel.returncode}")


@case
def dbus_tray(args):
    """On a desktop with a StatusNotifierItem host and a notification server (Xfce's panel and
    dunst on a private session bus): the icon is registered and follows the service, its
    tooltip tells the state, its menu works, and a service notification reaches the server
    with its exact title and text, which the user sees unchanged even where the server reads
    markup."""
    if skipped_without(DBusDesktop.missing_tool()):
        return SKIP
    with Session(args) as session:
        desktop = DBusDesktop(session)
        simulator = session.start_simulator()
        panel = session.start_panel("--quiet")
        names = wait_for("the panel's item at the watcher", desktop.items)
        check(len(names) == 1 and f"-{panel.pid}-" in names[0], f"registered items: {names}")
        item = TrayItem(desktop, names[0])
        check(session.settings_window(panel.pid) is None, "a tray is there, yet the window shows")
        check(item.get("Title") == "(<'Corvane Tessaly'>,)\n", f"title {item.get('Title')!r}")

        wait_for("the connected tooltip",
                 lambda: item.tooltip() == "Corvane tracking device connected")
        connected = item.get("IconPixmap")
        check(connected and "byte" in connected, "the item has no picture")

        menu = item.menu()
        check(list(menu) == ["Open Visualizer", "Open Control Panel", "Pause Tracking",
                             "Quit Control Panel"], f"menu entries: {list(menu)}")
        item.click(menu["Pause Tracking"])
        wait_for("SetPause:1,true", lambda: "SetPause:1,true" in log_lines(simulator.request_log, "recv"))
        check(item.activate() is not None, "the item refused Activate")
        window = wait_for("the settings window after a click on the item",
                          lambda: session.settings_window(panel.pid))
        session.x("xdotool", "windowfocus", "--sync", window, "key", "Escape")
        wait_for("Escape to close the settings window",
                 lambda: session.settings_window(panel.pid) is None)
        item.click(menu["Open Control Panel"])
        wait_for("the settings window", lambda: session.settings_window(panel.pid))

        text = "<a href='x'>y</a> & <b>z</b>"
        simulator.stdin.write(f"notify {text}\n".encode())
        simulator.stdin.flush()
        sent = wait_for("the notification at the server",
                        lambda: [n for n in desktop.notifications()
                                 if n[0] == "Corvane Tracking Service"])
        step(f"sent to the server: {sent[-1]!r}")
        session.x("dunstctl", "close-all")
        shown = wait_for("dunst's history", desktop.shown_texts)
        check(shown[0] == "Corvane Tracking Service\n" + text, f"dunst shows {shown[0]!r}")

        # A click on the balloon (the server's default action) opens the settings window.
        window = session.settings_window(panel.pid)
        session.x("xdotool", "windowfocus", "--sync", window, "key", "Escape")
        wait_for("Escape to close the settings window",
                 lambda: session.settings_window(panel.pid) is None)
        simulator.stdin.write(b"notify click me\n")
        simulator.stdin.flush()
        wait_for("the balloon on show",
                 lambda: session.x("dunstctl", "count", "displayed").strip() == "1")
        session.x("dunstctl", "action", "0")
        wait_for("the settings window after a click on the balloon",
                 lambda: session.settings_window(panel.pid))
        session.x("dunstctl", "close-all")

        # Sent under the product's name, with its desktop entry, so desktops show its name and
        # icon; the server's capabilities are asked once, not per balloon, and again when
        # another server takes the name.
        notify = [b for b in desktop.calls("Notify") if "Corvane Tracking Service" in b][-1]
        sender = re.search(r"sender=(\S+) ", notify).group(1)
        check('string "Corvane Tessaly"' in notify.split("\n")[1], f"sent as {notify!r}")
        check(re.search(r'string "desktop-entry"\s+variant\s+string "corvane-tessaly"', notify),
              f"no desktop entry in {notify!r}")
        balloons = len(desktop.calls("Notify", sender))
        check(balloons == 2, f"{balloons} balloons sent for two notifications")
        simulator.stdin.write(b"notify second\n")
        simulator.stdin.flush()
        wait_for("the third notification", lambda: len(desktop.calls("Notify", sender)) == 3)
        asked = desktop.calls("GetCapabilities", sender)
        check(len(asked) == 1, f"capabilities asked {len(asked)} times for three balloons")
        desktop.dunst.terminate()
        desktop.dunst.wait()
        desktop.start_notification_server()
        wait_for("the new server to be asked",
                 lambda: len(desktop.calls("GetCapabilities", sender)) == 2)
        simulator.stdin.write(f"notify {text}\n".encode())
        simulator.stdin.flush()
        wait_for("the notification at the new server",
                 lambda: len(desktop.calls("Notify", sender)) == 4)
        session.x("dunstctl", "close-all")
        shown = wait_for("the new server's history", desktop.shown_texts)
        check(shown[0] == "Corvane Tracking Service\n" + text, f"the new dunst shows {shown[0]!r}")
        check(len(desktop.calls("GetCapabilities", sender)) == 2, "asked again for a balloon")

        simulator.stdin.write(b"stop\ndrop\n")
        simulator.stdin.flush()
        wait_for("the not-running tooltip",
                 lambda: item.tooltip() == "Corvane Tracking Service is not running")
        gone = item.get("IconPixmap")
        check(gone != connected, "the picture did not change")
        wait_for("the not-running notification",
                 lambda: ("Corvane Tracking Service is not running",
                          "You may need to start it manually.") in desktop.notifications())
        simulator.stdin.write(b"start\n")
        simulator.stdin.flush()
        # Connected again, paused or not (the pause above may outlive the restart).
        wait_for("a connected picture again",
                 lambda: item.tooltip() in ("Corvane tracking device connected", "Tracking paused")
                 and item.get("IconPixmap") != gone)

        item.click(item.menu()["Quit Control Panel"])
        try:
            code = panel.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("quit from the menu did not end the panel")
        check(code == 0, f"exit code {code} after quit")
        wait_for("the item to leave the watcher", lambda: not desktop.items())


@case
def wayland_session(args):
    """On a Wayland desktop (headless Weston, a tray host on the session bus) the panel runs as
    a native Wayland client: it connects, registers its item, "Open Control Panel" gives its
    window a picture, a second start with --resumeservice is forwarded and quitting from the
    menu exits with 0. DISPLAY names an X server that never answers, and the panel never
    connects to it."""
    if skipped_without(WaylandSession.missing_tool()):
        return SKIP
    with WaylandSession(args) as session:
        bus = SessionBus(session)
        host = TrayHost(bus)
        host.start("--markup")
        silent = SilentXServer()
        session.env["DISPLAY"] = silent.display
        simulator = session.start_simulator()
        panel = session.start_panel("--quiet")
        names = wait_for("the panel's item at the watcher", bus.items)
        check(len(names) == 1 and f"-{panel.pid}-" in names[0], f"registered items: {names}")
        item = TrayItem(bus, names[0])
        wait_for("the connected tooltip",
                 lambda: item.tooltip() == "Corvane tracking device connected")
        check(not session.window_mapped(panel), "a tray is there, yet the window shows")

        item.click(item.menu()["Open Control Panel"])
        wait_for("the settings window's picture", lambda: session.window_mapped(panel))
        check(not graphics_libraries(panel.pid),
              f"the window loaded a graphics stack: {graphics_libraries(panel.pid)}")
        qt_said = [line for line in read(panel.log_path).splitlines()
                   if line.startswith("qt.") and "requestActivate" not in line]
        check(not qt_said, f"Qt's warnings at a normal start: {qt_said}")

        result = session.run_panel("--resumeservice")
        check(result.returncode == 0, f"--resumeservice: exit code {result.returncode}")
        wait_for("SetPause:1,false",
                 lambda: "SetPause:1,false" in log_lines(simulator.request_log, "recv"))

        # The server reads markup, so the text reaches it escaped, to be shown as sent.
        simulator.stdin.write(b"notify a <b> & c\n")
        simulator.stdin.flush()
        wait_for("the escaped balloon at the notification server",
                 lambda: ("Corvane Tracking Service", "a &lt;b&gt; &amp; c") in host.notifications())

        item.click(item.menu()["Quit Control Panel"])
        try:
            code = panel.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("quit from the menu did not end the panel")
        check(code == 0, f"exit code {code} after quit")
        check(not silent.connections,
              f"{len(silent.connections)} connection(s) to the X server named by DISPLAY")


@case
def wayland_window_drag(args):
    """On Wayland, where a client cannot place its windows, dragging the settings window by its
    header with the real pointer asks the compositor to move it. Weston runs in the private X
    server, which takes xdotool's pointer; its kiosk shell puts the window at the top left."""
    if skipped_without(WaylandSession.missing_tool()):
        return SKIP
    with Session(args) as session:
        session.spawn(["weston", "--backend=x11-backend.so", "--shell=kiosk-shell.so",
                       "--socket=" + WaylandSession.SOCKET, "--width=900", "--height=800"],
                      "weston")
        wait_for("the compositor", lambda: os.path.exists(
            os.path.join(session.runtime, WaylandSession.SOCKET)))
        env = {k: v for k, v in session.env.items() if k != "DISPLAY"}
        env.update(WAYLAND_DISPLAY=WaylandSession.SOCKET, XDG_SESSION_TYPE="wayland",
                   WAYLAND_DEBUG="client")
        panel = session.spawn([args.panel], "panel", env=env)  # no tray: the window shows
        wait_for("the settings window's picture", lambda: WaylandSession.window_mapped(panel))

        def move_requested():
            return re.search(r"-> xdg_toplevel@\d+\.move\(", read(panel.log_path))

        for attempt in range(1, 6):
            # The header, left of the title: no child widget takes the press there.
            session.x("xdotool", "mousemove", "150", "30", "sleep", "0.2", "mousedown", "1")
            for _ in range(5):
                session.x("xdotool", "mousemove_relative", "--", "20", "15")
            session.x("xdotool", "mouseup", "1")
            try:
                wait_for(f"the move request (drag {attempt})", move_requested, timeout=5.0)
                break
            except Failure:
                if attempt == 5:
                    raise
        check(panel.poll() is None, f"the panel ended with {panel.returncode}")


def late_tray_host(session, x11=False):
    """With no tray at its start the panel says so and shows its window; a StatusNotifierItem
    host that comes later gets the item, with its tooltip, menu and balloons, within a few
    seconds; a host that goes and comes back gets it again. On X11 a click on the item (the
    host's Activate) opens the settings window, as on a host that was there at the start."""
    bus = SessionBus(session)
    host = TrayHost(bus)
    simulator = session.start_simulator()
    panel = session.start_panel("--quiet")
    log = os.path.join(session.env["KESTOR_LOGDIR"], "tracker_log.txt")
    wait_for("the warning", lambda: "No system tray is available" in read(log))
    wait_for("the panel's first requests",
             lambda: "GetPause:1" in log_lines(simulator.request_log, "recv"))

    for start in (1, 2):
        host.start()
        started = time.monotonic()
        names = wait_for(f"the item at host start {start}",
                         lambda: [n for n in bus.items() if f"-{panel.pid}-" in n])
        print(f"system_test: host start {start}: item registered "
              f"{(time.monotonic() - started) * 1000:.0f} ms after the host was ready")
        check(len(bus.items()) == 1, f"registered items: {bus.items()}")
        item = TrayItem(bus, names[0])
        # Paused in the first round, and so in the second.
        pause = "Pause Tracking" if start == 1 else "Resume Tracking"
        tooltip = "Corvane tracking device connected" if start == 1 else "Tracking paused"
        wait_for(f"the tooltip '{tooltip}'", lambda: item.tooltip() == tooltip)
        check("byte" in (item.get("IconPixmap") or ""), "the item has no picture")
        menu = wait_for(f"the menu with '{pause}'", lambda: pause in item.menu() and item.menu())
        check(list(menu) == ["Open Visualizer", "Open Control Panel", pause,
                             "Quit Control Panel"], f"menu entries: {list(menu)}")
        if start == 1 and x11:
            window = session.settings_window(panel.pid)
            check(window, "no tray at the start, yet no window")
            info = session.window_info(window)
            # The OK button, at the bottom right, hides the window.
            session.x("xdotool", "mousemove", "--window", window, str(info["width"] - 50),
                      str(info["height"] - 25), "click", "1")
            wait_for("the window to hide", lambda: not session.settings_window(panel.pid))
            bus.call(item.service, item.path, "org.kde.StatusNotifierItem.Activate", "0", "0")
            wait_for("the window after a click on the item",
                     lambda: session.settings_window(panel.pid))
        if start == 1:
            item.click(menu["Pause Tracking"])
            wait_for("SetPause:1,true",
                     lambda: "SetPause:1,true" in log_lines(simulator.request_log, "recv"))
            text = "a <b> & c"
            simulator.stdin.write(f"notify {text}\n".encode())
            simulator.stdin.flush()
            wait_for("the balloon at the notification server",
                     lambda: ("Corvane Tracking Service", text) in host.notifications())
            host.stop()
            check(panel.poll() is None, "the panel ended with the host")

    check(read(log).count("No system tray is available") == 1, "warned more than once")
    item.click(item.menu()["Quit Control Panel"])
    try:
        code = panel.wait(timeout=10)
    except subprocess.TimeoutExpired:
        raise Failure("quit from the menu did not end the panel")
    check(code == 0, f"exit code {code} after quit")


@case
def late_tray_host_wayland(args):
    """A tray host that comes after the panel on a Wayland desktop (late_tray_host)."""
    if skipped_without(WaylandSession.missing_tool()):
        return SKIP
    with WaylandSession(args) as session:
        late_tray_host(session)


@case
def late_tray_host_x11(args):
    """A StatusNotifierItem host, and no XEMBED tray, that comes after the panel on an X11
    desktop (late_tray_host)."""
    if not TrayHost.python():
        print("system_test: SKIPPED: python3-dbus is not installed (scripts/setup.sh installs it)",
              file=sys.stderr)
        return SKIP
    with Session(args) as session:
        late_tray_host(session, x11=True)


def requests(simulator, prefix):
    return [r for r in log_lines(simulator.request_log, "recv") if r.startswith(prefix)]


@case
def icon_press_during_balloon(args):
    """On an XEMBED tray Qt draws the balloons itself and reports a press on the icon while one
    shows as a click on it too: the right click that opens the menu must not also open the
    settings window. A click on the balloon itself still does."""
    with Session(args, tray=True) as session:
        simulator = session.start_simulator()
        panel = session.start_panel("--quiet")
        wait_for("the first answers", lambda: len(requests(simulator, "GetPause:1")) >= 2)
        icon = wait_for("the tray icon", lambda: session.tray_icon(panel.pid))

        def balloon():
            root = int(session.root(), 16)
            for window in session.visible_windows(panel.pid):
                info = session.window_info(window)
                if window != icon and info["parent"] and int(info["parent"], 16) == root \
                        and info["width"] < 300:
                    return window
            return None

        simulator.stdin.write(b"notify camera news\n")
        simulator.stdin.flush()
        wait_for("the balloon", balloon)
        session.open_tray_menu(panel)
        session.x("xdotool", "key", "Down", "Down", "Down", "Return")  # third entry: pause
        wait_for("SetPause:1,true", lambda: requests(simulator, "SetPause:1,") == ["SetPause:1,true"])
        # The next update comes after everything the press queued has run.
        asked = len(requests(simulator, "GetPause:1"))
        wait_for("the next update", lambda: len(requests(simulator, "GetPause:1")) > asked)
        check(session.settings_window(panel.pid) is None,
              "the right click on the icon opened the settings window as well as the menu")

        simulator.stdin.write(b"notify click me\n")
        simulator.stdin.flush()
        shown = wait_for("the second balloon", balloon)
        session.x("xdotool", "mousemove", "--window", shown, "60", "40", "click", "1")
        wait_for("the settings window after a click on the balloon",
                 lambda: session.settings_window(panel.pid))


@case
def pause_entry_truth(args):
    """After a click on the pause entry, the entry, the tooltip and the next click follow the
    choice: an update that reads the service's answer to a question asked before the click
    does not bring the old state back. Through the real menus: the D-Bus item's (its labels
    read after each update) and the XEMBED tray's (a second click in the second after the
    first resumes rather than pausing again)."""
    with Session(args, tray=True) as session:
        simulator = session.start_simulator()
        panel = session.start_panel("--quiet")
        wait_for("the first answers", lambda: len(requests(simulator, "GetPause:1")) >= 2)
        for choice in ("true", "false"):
            sent = len(requests(simulator, "SetPause:1,"))
            session.open_tray_menu(panel)
            session.x("xdotool", "key", "Down", "Down", "Down", "Return")
            wait_for("the click's command", lambda: len(requests(simulator, "SetPause:1,")) > sent)
            last = requests(simulator, "SetPause:1,")[-1]
            check(last == f"SetPause:1,{choice}", f"the click sent {last}")
            # The update that reads what was answered before the click.
            asked = len(requests(simulator, "GetPause:1"))
            wait_for("the next update", lambda: len(requests(simulator, "GetPause:1")) > asked)
        check(requests(simulator, "SetPause:1,") == ["SetPause:1,true", "SetPause:1,false"],
              f"the clicks sent {requests(simulator, 'SetPause:1,')}")
        check(panel.poll() is None, "the panel ended")

    missing = DBusDesktop.missing_tool()
    if missing:
        print(f"system_test: the D-Bus half SKIPPED: {missing} is not installed", file=sys.stderr)
        return None
    with Session(args) as session:
        desktop = DBusDesktop(session)
        simulator = session.start_simulator()
        panel = session.start_panel("--quiet")
        item = TrayItem(desktop, wait_for("the panel's item", desktop.items)[0])
        wait_for("the connected tooltip",
                 lambda: item.tooltip() == "Corvane tracking device connected")
        for entry, shown, tooltip in [("Pause Tracking", "Resume Tracking", "Tracking paused"),
                                      ("Resume Tracking", "Pause Tracking",
                                       "Corvane tracking device connected")]:
            item.click(item.menu()[entry])
            for update in range(3):
                asked = len(requests(simulator, "GetPause:1"))
                wait_for(f"update {update} after {entry}",
                         lambda: len(requests(simulator, "GetPause:1")) > asked)
                labels = list(item.menu())
                check(shown in labels and entry not in labels,
                      f"{entry}, update {update}: the menu reads {labels}")
                check(item.tooltip() == tooltip,
                      f"{entry}, update {update}: the tooltip reads {item.tooltip()!r}")
        check(requests(simulator, "SetPause:1,") == ["SetPause:1,true", "SetPause:1,false"],
              f"the clicks sent {requests(simulator, 'SetPause:1,')}")


@case
def german_dbus(args):
    """With a German locale the real program shows its German catalogue: the tray menu, the
    tooltip and the balloons, as the desktop receives them."""
    if skipped_without(DBusDesktop.missing_tool()):
        return SKIP
    with Session(args) as session:
        for name in ("LANGUAGE", "LC_MESSAGES", "LANG"):
            session.env.pop(name, None)
        session.env["LC_ALL"] = "de_DE.UTF-8"
        desktop = DBusDesktop(session)
        simulator = session.start_simulator()
        panel = session.start_panel("--quiet")
        item = TrayItem(desktop, wait_for("the panel's item", desktop.items)[0])
        wait_for("the German connected tooltip",
                 lambda: item.tooltip() == "Corvane-Tracking-Gerät verbunden")
        menu = item.menu()
        check(list(menu) == ["Visualizer öffnen", "Bedienfeld öffnen", "Tracking anhalten",
                             "Bedienfeld beenden"], f"menu entries: {list(menu)}")
        simulator.stdin.write(b"notify Kamera getrennt\n")
        simulator.stdin.flush()
        wait_for("the German balloon",
                 lambda: ("Corvane Tracking-Dienst", "Kamera getrennt") in desktop.notifications())
        simulator.stdin.write(b"stop\ndrop\n")
        simulator.stdin.flush()
        wait_for("the German not-running balloon",
                 lambda: ("Corvane Tracking-Dienst läuft nicht",
                          "Eventuell müssen Sie ihn von Hand starten.") in desktop.notifications())
        check(panel.poll() is None, "the panel ended")


@case
def reports_change_nothing(args):
    """What the service reports is shown and never sent back: a camera whose orientation is
    "automatic" (shown as "Reversed") and images forbidden stay so while the panel runs, with
    its settings window open, until the user chooses otherwise."""
    with Session(args, tray=True) as session:
        simulator = session.start_simulator()
        simulator.stdin.write(b"orientation 1 automatic\nallow-images off\n")
        simulator.stdin.flush()
        panel = session.start_panel("--quiet")
        wait_for("four updates",
                 lambda: len([r for r in log_lines(simulator.request_log, "recv")
                              if r.startswith("GetCameraOrientation:1")]) >= 4)
        result = session.run_panel()  # a second start opens the settings window
        check(result.returncode == 0, f"second start: exit code {result.returncode}")
        wait_for("the settings window", lambda: session.settings_window(panel.pid))
        seen = len(log_lines(simulator.request_log, "recv"))
        wait_for("two more updates",
                 lambda: len([r for r in log_lines(simulator.request_log, "recv")[seen:]
                              if r.startswith("GetDevices")]) >= 2)
        sets = [r for r in log_lines(simulator.request_log, "recv") if r.startswith("Set")]
        check(not sets, f"the panel changed the service's settings by itself: {sets}")


@case
def icon_follows_service(args):
    """The tray icon's pixels change when the service goes away and come back when it
    returns."""
    with Session(args, tray=True) as session:
        simulator = session.start_simulator()
        panel = session.start_panel("--quiet")
        icon = wait_for("the tray icon", lambda: session.tray_icon(panel.pid))
        wait_for("a first picture", lambda: session.pixels(icon))
        connected = wait_for("the connected icon",
                             lambda: "GetPause:1" in log_lines(simulator.request_log, "recv")
                             and stable_pixels(session, icon))
        time.sleep(1.5)
        connected = stable_pixels(session, icon)

        simulator.stdin.write(b"stop\ndrop\n")
        simulator.stdin.flush()
        gone = wait_for("the icon to change after the service went away",
                        lambda: changed_from(session, icon, connected), timeout=20)

        simulator.stdin.write(b"start\n")
        simulator.stdin.flush()
        wait_for("the connected icon again",
                 lambda: stable_pixels(session, icon) == connected, timeout=20)
        check(gone != connected, "no visible change")


def panel_log(session):
    """Everything the panel's log files hold, the rotated ones first."""
    folder = session.env["KESTOR_LOGDIR"]
    files = [os.path.join(root, name) for root, _, names in os.walk(folder) for name in names]
    return "".join(read(f) for f in sorted(files, key=os.path.getmtime))


def rss_kib(pid):
    for line in read(f"/proc/{pid}/status").splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


@case
def early_resume(args):
    """A --resumeservice start made the moment the instance has connected, before the service
    has listed its devices (as at log-in, when both start together), resumes the camera once
    the list comes."""
    with Session(args) as session:
        simulator = session.start_simulator()
        # Every answer, the device list's too, comes 1.5 s late, so the command is early.
        simulator.stdin.write(b"pause 1 on\nslow 1500\n")
        simulator.stdin.flush()
        panel = session.start_panel("--quiet")
        wait_for("the panel's connection", lambda: log_lines(simulator.request_log, "open"))
        result = session.run_panel("--resumeservice")
        check(result.returncode == 0, f"--resumeservice: exit code {result.returncode}")
        wait_for("SetPause:1,false",
                 lambda: "SetPause:1,false" in log_lines(simulator.request_log, "recv"))
        check(panel.poll() is None, "the panel ended")


@case
def notification_flood_log(args):
    """Fifty thousand notifications at once cannot rotate away what the log held before them:
    it keeps the texts the panel shows and counts the others, which add up to all that came."""
    with Session(args) as session:
        simulator = session.start_simulator()
        panel = session.start_panel("--quiet")
        wait_for("the panel's requests", lambda: log_lines(simulator.request_log, "recv"))
        simulator.stdin.write(b"notify before the flood\n")
        simulator.stdin.flush()
        wait_for("the first text logged",
                 lambda: "Service notification: before the flood\n" in panel_log(session))
        simulator.stdin.write(b"burst 50000 flood\nnotify after the flood\n")
        simulator.stdin.flush()
        wait_for("the last text logged",
                 lambda: "Service notification: after the flood\n" in panel_log(session),
                 timeout=120)
        text = panel_log(session)
        check("Service notification: before the flood\n" in text,
              "the line from before the flood was rotated away")
        shown = text.count("Service notification: ")
        not_shown = sum(int(n) for n in re.findall(r"Service notifications not shown: (\d+)", text))
        check(shown + not_shown == 50002,
              f"{shown} notifications logged as shown and {not_shown} as not shown, not 50002")
        check(panel.poll() is None, "the panel ended")


@case
def notification_torrent(args):
    """While the service sends notifications as fast as the connection carries them, the
    panel's memory stays flat, its window repaints, the tray menu pauses, a second start
    resumes, and Quit ends it."""
    with Session(args, tray=True) as session:
        simulator = session.start_simulator()
        panel = session.start_panel()
        window = wait_for("the settings window", lambda: session.settings_window(panel.pid))
        wait_for("the panel's requests",
                 lambda: "GetPause:1" in log_lines(simulator.request_log, "recv"))
        before = rss_kib(panel.pid)
        checked_memory = not sanitized(panel.pid)
        simulator.stdin.write(b"torrent 100000 torrent\n")
        simulator.stdin.flush()
        wait_for("the torrent to reach the panel",
                 lambda: "Service notification: torrent " in panel_log(session))
        highest = before

        def alive(what):
            nonlocal highest
            check(panel.poll() is None, f"the panel ended {what}")
            highest = max(highest, rss_kib(panel.pid))

        picture = wait_for("a still picture", lambda: stable_pixels(session, window), timeout=60)
        simulator.stdin.write(b"allow-images off\n")
        simulator.stdin.flush()
        wait_for("the window to repaint", lambda: changed_from(session, window, picture),
                 timeout=60)
        alive("before the pause")
        session.open_tray_menu(panel)
        session.x("xdotool", "key", "Down", "Down", "Down", "Return")  # third entry: pause
        wait_for("SetPause:1,true",
                 lambda: "SetPause:1,true" in log_lines(simulator.request_log, "recv"))
        alive("after the pause")
        result = session.run_panel("--resumeservice")
        check(result.returncode == 0, f"--resumeservice: exit code {result.returncode}")
        wait_for("SetPause:1,false",
                 lambda: "SetPause:1,false" in log_lines(simulator.request_log, "recv"))
        alive("after the resume")

        session.open_tray_menu(panel)
        quit_at = time.monotonic()
        session.x("xdotool", "key", "Up", "Return")  # the last entry: quit
        try:
            code = panel.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("quit did not end the panel during the torrent")
        print(f"system_test: during the torrent: quit to exit "
              f"{(time.monotonic() - quit_at) * 1000:.0f} ms, memory {before} KiB before, "
              f"at most {highest} KiB")
        check(code == 0, f"exit code {code} after quit")
        simulator.stdin.write(b"torrent 0\n")
        simulator.stdin.flush()
        sent = wait_for("the torrent's count", lambda: log_lines(simulator.request_log, "torrent"))
        print(f"system_test: the torrent: {sent[0]}")
        # A sanitizer holds freed memory back for its checks; its growth says nothing.
        if checked_memory:
            check(highest - before < 16 * 1024,
                  f"memory grew from {before} KiB to {highest} KiB during the torrent")


def stable_pixels(session, window):
    """The window's picture once two captures a moment apart agree."""
    first = session.pixels(window)
    time.sleep(0.1)
    second = session.pixels(window)
    return first if first and first == second else None


def changed_from(session, window, old):
    now = stable_pixels(session, window)
    return now if now and now != old else None


@case
def other_user(args):
    """A process of another user can neither connect to the command server nor make the
    instance act, even with the runtime directory opened up; the owner can."""
    if int(os.environ.get("VESK_REAL_UID", os.getuid())) != 0 or os.getuid() != 0:
        print("system_test: SKIPPED: needs root to run a client as another user", file=sys.stderr)
        return SKIP
    with Session(args, tray=True) as session:
        # With no umask at all, only the server's own access setting keeps others out.
        panel = session.start_panel("--quiet", umask=0)
        wait_for("the tray icon", lambda: session.tray_icon(panel.pid))
        wait_for("the endpoint", session.endpoint_answers)
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        client = ("import socket, sys\n"
                  "s = socket.socket(socket.AF_UNIX)\n"
                  "try:\n"
                  "    s.connect(sys.argv[1])\n"
                  "except PermissionError:\n"
                  "    sys.exit(13)\n"
                  "s.sendall(b'openSettingsWindow')\n"
                  "s.close()\n")
        nobody = "65534"

        os.chmod(session.dir, 0o755)  # as /run/user is: only the runtime directory is private
        for mode in (0o700, 0o711):  # private, then traversable: the socket guards itself too
            os.chmod(session.runtime, mode)
            result = subprocess.run(["setpriv", f"--reuid={nobody}", f"--regid={nobody}",
                                     "--clear-groups", python, "-c", client, session.endpoint],
                                    capture_output=True, timeout=30)
            check(result.returncode == 13,
                  f"runtime dir {mode:o}: another user's client got {result.returncode} "
                  f"{result.stderr.decode(errors='replace')}")

        # The panel itself, started by another user with our runtime directory in its
        # environment, does not use a folder that is not that user's: it runs as that user's
        # own first instance, in that user's private folder, and ours hears nothing.
        theirs = tempfile.mkdtemp(prefix="vesk-nobody-")
        os.chown(theirs, int(nobody), int(nobody))
        env = {k: v for k, v in session.env.items() if k != "DISPLAY"}
        env.update(QT_QPA_PLATFORM="offscreen", TMPDIR=theirs,
                   KESTOR_LOGDIR=os.path.join(theirs, "logs"))
        step("another user's start")
        stranger = session.spawn(["setpriv", f"--reuid={nobody}", f"--regid={nobody}",
                                  "--clear-groups", "--", args.panel], "stranger", env=env)
        own = os.path.join(theirs, f"corvane-{nobody}", "Tessaly")
        wait_for("the other user's own endpoint",
                 lambda: stranger.poll() is not None or os.path.exists(own))
        check(stranger.poll() is None, f"another user's start ended with {stranger.returncode}")
        check(session.settings_window(panel.pid) is None, "another user made the instance act")
        stranger.kill()
        stranger.wait()

        # The same client as the owner works, so the refusals above were about the user.
        os.chmod(session.runtime, 0o700)
        owner = subprocess.run([python, "-c", client, session.endpoint], timeout=30)
        check(owner.returncode == 0, "the owner's client failed")
        wait_for("the settings window for the owner", lambda: session.settings_window(panel.pid))
        shutil.rmtree(theirs, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--panel", required=True)
    parser.add_argument("--simulator", required=True)
    args = parser.parse_args()
    if skipped_without(first_missing(("Xvfb", "xdotool", "xwininfo", "import", "trayer",
                                      "setpriv"))):
        return SKIP
    enter_network_namespace()
    try:
        outcome = CASES[args.case](args)
    except Failure as failure:
        print(f"system_test: {args.case}: FAILED: {failure}", file=sys.stderr)
        return 1
    if outcome == SKIP:
        return SKIP
    print(f"system_test: {args.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
