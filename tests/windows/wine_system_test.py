#!/usr/bin/env python3
"""Whole-program tests of the Windows control panel under Wine: the installed
VeskControlPanel.exe (with the DLLs beside it), the native simulated service over loopback,
a private X server with a tray host, driven with real clicks.

    wine_system_test.py CASE --install DIR --simulator PATH --helpers DIR

DIR is the folder `cmake --install` filled; --helpers is the build folder holding
vesk_fake_instance.exe and vesk_probe.exe. Each case runs in its own network namespace (the
panel always dials 127.0.0.1:1024; Wine's server owns the sockets, so it is started inside),
on its own display and in its own Wine prefix, so cases can run side by side.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "VeskControlPanel"))
from system_test import (SKIP, Failure, Session, check, enter_network_namespace,  # noqa: E402
                         first_missing, log_lines, read, skipped_without, step, wait_for)

WINE_PATHS = ["/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/bin/wine"]
WINESERVER_PATHS = ["/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver", "/usr/bin/wineserver"]
TITLE = "Corvane Tessaly"
OPEN = b"openSettingsWindow"
# The shell library that also makes the Wine prefix of the scripts and the other Wine tests.
DESKTOP_LIB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                           "lib", "desktop.sh")
RESUME = b"resumeService"


def first_existing(paths):
    return next((p for p in paths if os.access(p, os.X_OK)), None)


class WineSession(Session):
    """A private desktop with a tray host and a fresh Wine prefix using it."""

    def __init__(self, args, tray=True):
        super().__init__(args, tray=tray)
        try:
            self.prefix = os.path.join(self.dir, "prefix")
            self.env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all",
                            WINEDLLOVERRIDES="mscoree,mshtml=")
            self.env.pop("KESTOR_LOGDIR", None)  # the log goes where Windows puts it
            step("creating the Wine prefix")
            subprocess.run(["bash", "-c", '. "$0" && make_wine_prefix "$1" "$2"', DESKTOP_LIB,
                            args.wine, args.wineserver],
                           env=self.env, capture_output=True, timeout=300, check=True)
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise

    def __exit__(self, kind, value, traceback):
        # Ends this prefix's Wine server and with it every Windows process of the case.
        if getattr(self, "prefix", None):
            subprocess.run([self.args.wineserver, "-k"], env=self.env, capture_output=True)
            if kind is not None:
                for folder in self.log_folders():
                    text = read(os.path.join(folder, "tracker_log.txt"))
                    tail = "\n".join(text.splitlines()[-20:])
                    print(f"--- {folder}/tracker_log.txt\n{tail}", file=sys.stderr)
        super().__exit__(kind, value, traceback)

    def panel_command(self, *args):
        return [self.args.wine, os.path.join(self.args.install, "bin", "VeskControlPanel.exe"),
                *args]

    def start_panel(self, *args, umask=None):
        return self.spawn(self.panel_command(*args), "panel-%d" % len(self.processes))

    def run_panel(self, *args, env=None, user=None):
        step(f"second start {' '.join(args)}")
        return subprocess.run(self.panel_command(*args), env=env or self.env,
                              capture_output=True, timeout=120)

    def helper(self, *args):
        return self.spawn([self.args.wine, os.path.join(self.args.helpers, "vesk_fake_instance.exe"),
                           *args], "helper-%d" % len(self.processes), stdin=subprocess.DEVNULL)

    def reg_add(self, key, value):
        subprocess.run([self.args.wine, "reg", "add", key, "/ve", "/d", value, "/f"],
                       env=self.env, capture_output=True, timeout=120, check=True)

    # ---- windows of the Windows programs

    def tray_icon(self, pid=None):
        """The icon Wine's tray has docked into trayer: a window of Wine's explorer inside it."""
        panel = self.x("xdotool", "search", "--name", "^panel$")
        if not panel:
            return None
        tree = self.x("xwininfo", "-tree", "-id", panel.split()[0]) or ""
        for line in tree.splitlines():
            if '("explorer.exe"' in line:
                return line.split()[0]
        return None

    def settings_window(self, pid=None):
        found = self.x("xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$")
        return found.split()[0] if found else None

    def tray_menu(self):
        found = self.x("xdotool", "search", "--onlyvisible", "--name", "^VeskControlPanel$")
        return found.split()[0] if found else None

    def open_tray_menu(self, panel=None):
        """Right-clicks the icon until the menu shows, and returns the menu's window: under
        Wine the first click after one of the program's windows was shown has been seen to
        open nothing."""
        icon = wait_for("the tray icon", self.tray_icon)
        for attempt in range(1, 6):
            self.x("xdotool", "mousemove", "--window", icon, "10", "15", "click", "3")
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                menu = self.tray_menu()
                if menu:
                    time.sleep(0.3)
                    return menu
                time.sleep(0.05)
            step(f"no tray menu after click {attempt}")
        raise Failure("the tray menu did not open")

    # Where the entries are, as parts of the menu's height: Open Visualizer, (line), Open
    # Control Panel, Pause Tracking, (line), Quit Control Panel. (Keys were tried first; Wine
    # loses some of them in a popup it has just shown.)
    ENTRIES = {"visualiser": 0.13, "pause": 0.60, "quit": 0.875}

    def choose(self, entry, done, timeout=15):
        """Opens the tray menu and clicks one of its entries, until `done()` holds: on a
        loaded machine Wine has been seen to lose a click in a popup it has just shown, so a
        choice that shows no effect is made again, up to three times."""
        for attempt in range(1, 4):
            menu = self.open_tray_menu()
            info = self.window_info(menu)
            x = info["x"] + info["width"] // 2
            y = info["y"] + round(info["height"] * self.ENTRIES[entry])
            step(f"clicking {entry} at {x},{y}")
            self.x("xdotool", "mousemove", str(x), str(y))
            time.sleep(0.2)
            self.clicked_at = time.monotonic()  # before the clicking tool even starts
            self.x("xdotool", "click", "1")
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                if done():
                    return attempt
                time.sleep(0.05)
            step(f"no effect of {entry} after attempt {attempt}")
            if self.tray_menu():
                self.x("xdotool", "key", "Escape")
        raise Failure(f"choosing {entry} in the tray menu had no effect")

    def log_folders(self):
        """Folders below %APPDATA%\\Corvane holding a tracker_log.txt."""
        users = os.path.join(self.prefix, "drive_c", "users")
        found = []
        for user in os.listdir(users) if os.path.isdir(users) else []:
            base = os.path.join(users, user, "AppData", "Roaming", "Corvane")
            for folder in os.listdir(base) if os.path.isdir(base) else []:
                if os.path.isfile(os.path.join(base, folder, "tracker_log.txt")):
                    found.append(os.path.join(base, folder))
        return found


def picture_is_drawn(session, window):
    """Something other than one flat colour is in the window."""
    result = subprocess.run(["import", "-silent", "-window", window, "-format", "%k", "info:"],
                            env=session.env, capture_output=True, text=True)
    return result.returncode == 0 and result.stdout.strip().isdigit() and int(result.stdout) > 8


def quit_through_menu(session, panel):
    chosen_at = time.monotonic()
    attempts = session.choose("quit", lambda: panel.poll() is not None, timeout=20)
    ended = time.monotonic()
    elapsed = ended - session.clicked_at
    print(f"wine_system_test: quit to exit {elapsed * 1000:.0f} ms (Wine, {attempts} click(s), "
          f"{(ended - chosen_at) * 1000:.0f} ms with opening the menu)")
    # About 0.1 s here; far above that is a shutdown that waits for something.
    check(elapsed < 5, f"quit took {elapsed:.2f} s from the click")
    check(panel.returncode == 0, f"exit code {panel.returncode} after quit")


def forward(session, arguments, what, done):
    """A later start with `arguments` exits with 0, and the running instance acts on it."""
    result = session.run_panel(*arguments)
    check(result.returncode == 0, f"{arguments}: exit code {result.returncode}")
    wait_for(what, done, timeout=10)


# --------------------------------------------------------------------------------------------
# Cases

CASES = {}


def case(function):
    CASES[function.__name__] = function
    return function


@case
def first_start(args):
    """A first start shows the tray icon and the settings window and writes its log under
    %APPDATA%; with --quiet the window stays hidden; quit ends each with 0."""
    with WineSession(args) as session:
        # No service: the panel says so in its log after its start-up grace period.
        panel = session.start_panel()
        icon = wait_for("the tray icon", session.tray_icon, timeout=60)
        wait_for("the icon's picture", lambda: picture_is_drawn(session, icon))
        wait_for("the settings window", session.settings_window, timeout=60)
        folders = wait_for("the log file under %APPDATA%", session.log_folders, timeout=60)
        check(len(folders) == 1 and os.path.basename(folders[0]).startswith("VeskControlPanel.exe-"),
              f"log folders: {folders}")
        log = os.path.join(folders[0], "tracker_log.txt")
        wait_for("the log line", lambda: "Corvane Tracking Service is not running" in read(log))
        simulator = session.start_simulator()
        wait_for("the panel's requests",
                 lambda: "GetPause:1" in log_lines(simulator.request_log, "recv"), timeout=60)
        quit_through_menu(session, panel)

        quiet = session.start_panel("--quiet")
        wait_for("the tray icon of the --quiet start", session.tray_icon, timeout=60)
        time.sleep(2)
        check(session.settings_window() is None, "--quiet: the settings window is shown")
        check(quiet.poll() is None, "--quiet: the instance ended")
        quit_through_menu(session, quiet)


@case
def running_instance(args):
    """Later starts reach the running instance (window, resume) and exit with 0; the tray
    menu pauses and quits."""
    with WineSession(args) as session:
        simulator = session.start_simulator()
        panel = session.start_panel("--quiet")
        wait_for("the panel's first requests",
                 lambda: "GetPause:1" in log_lines(simulator.request_log, "recv"), timeout=60)

        forward(session, [], "the settings window", session.settings_window)
        # Each start is acted on, also those that follow a closed command connection (a server
        # taken for lost there was closed and opened again, turning starts away meanwhile).
        for count in range(1, 6):
            forward(session, ["--resumeservice"], f"SetPause:1,false {count} times",
                    lambda: log_lines(simulator.request_log, "recv").count("SetPause:1,false")
                    >= count)
        # Nothing worth a line at the default level happens here, so there may be no log.
        log = "".join(read(os.path.join(folder, "tracker_log.txt"))
                      for folder in session.log_folders())
        check("Local Server stopped" not in log,
              "the command server was taken for lost: " +
              next((l for l in log.splitlines() if "Local Server stopped" in l), ""))

        session.choose("pause",
                       lambda: "SetPause:1,true" in log_lines(simulator.request_log, "recv"))

        quit_through_menu(session, panel)


@case
def visualiser(args):
    """"Open Visualizer" starts the program the registry leads to: the second location while
    the first is missing, the first once it is set."""
    with WineSession(args) as session:
        marker = os.path.join(session.dir, "visualiser-ran")
        session.env["VESK_PROBE_MARKER"] = "Z:" + marker.replace("/", "\\")
        for folder in ("First", "Second"):
            target = os.path.join(session.prefix, "drive_c", folder, "Orrery")
            os.makedirs(target)
            shutil.copy(os.path.join(args.helpers, "vesk_probe.exe"),
                        os.path.join(target, "Orrery.exe"))
        key = "HKLM\\SOFTWARE\\WOW6432Node\\Corvane\\"
        session.reg_add(key + "Visualizer Location", "C:\\Second")

        session.start_panel("--quiet")
        for folder in ("Second", "First"):
            if folder == "First":
                session.reg_add(key + "Vesk Service-64", "C:\\First")
            if os.path.exists(marker):
                os.remove(marker)
            step(f"the visualiser from {folder}")
            session.choose("visualiser", lambda: os.path.exists(marker))
            ran = read(marker)
            check(f"\\{folder}\\Orrery/Orrery.exe" in ran,
                  f"{folder}: the visualiser ran as {ran!r}")


@case
def forwarding(args):
    """A second start writes exactly the bytes its arguments call for to the session's pipe,
    and exits with 0."""
    with WineSession(args, tray=False) as session:
        fake = session.helper("pipe", "Tessaly")
        wait_for("the stand-in instance", lambda: "ready" in read(fake.log_path), timeout=60)
        check("\\\\.\\pipe\\Tessaly" in read(fake.log_path) and
              read(fake.log_path).split()[1] != "\\\\.\\pipe\\Tessaly",
              f"the pipe name carries no session: {read(fake.log_path)!r}")
        table = [([], OPEN), (["--resumeservice"], RESUME), (["--quiet"], b""),
                 (["--quiet", "--showsettings"], OPEN), (["--showsettings", "--quiet"], b""),
                 (["--quiet", "--resumeservice", "--showsettings"], RESUME)]
        for index, (arguments, expected) in enumerate(table):
            result = session.run_panel(*arguments)
            check(result.returncode == 0, f"{arguments}: exit code {result.returncode}")
            lines = wait_for(f"{arguments}: the delivery",
                             lambda: [l for l in read(fake.log_path).splitlines()
                                      if l.startswith("got")][index:index + 1])
            got = bytes.fromhex(lines[0][3:].strip())
            check(got == expected, f"{arguments}: sent {got!r}, expected {expected!r}")


@case
def race(args):
    """The session mutex decides when no command server answers yet: a start that finds it
    taken gives way with 0, and of two starts at once exactly one stays."""
    with WineSession(args) as session:
        holder = session.helper("mutex", "Local\\Tessaly")
        wait_for("the mutex to be held", lambda: "ready" in read(holder.log_path), timeout=60)
        result = session.run_panel("--quiet")
        check(result.returncode == 0, f"with the mutex taken: exit code {result.returncode}")
        check(session.tray_icon() is None, "with the mutex taken: a tray icon appeared")
        holder.kill()
        holder.wait()

        first = session.start_panel("--quiet")
        second = session.start_panel("--quiet")
        wait_for("one start to give way",
                 lambda: first.poll() is not None or second.poll() is not None, timeout=60)
        wait_for("the tray icon", session.tray_icon, timeout=60)
        time.sleep(2)
        alive = [p for p in (first, second) if p.poll() is None]
        ended = [p for p in (first, second) if p.poll() is not None]
        check(len(alive) == 1, f"{len(alive)} instances run")
        check(ended[0].returncode == 0, f"the start that gave way exited with {ended[0].returncode}")


@case
def give_way_window(args):
    """A window titled "Corvane Tessaly" makes a start restore it and exit with 0."""
    with WineSession(args, tray=False) as session:
        holder = session.helper("window", TITLE)
        wait_for("the minimised window", lambda: "ready" in read(holder.log_path), timeout=60)
        result = session.run_panel()
        check(result.returncode == 0, f"exit code {result.returncode}")
        wait_for("the window to be restored", lambda: holder.poll() is not None)
        check(holder.returncode == 0 and "restored" in read(holder.log_path),
              f"the window was not restored: {read(holder.log_path)!r}")


@case
def console(args):
    """--version and --help print where the user reads them: in the console window the
    program was started from, where a GUI program has no standard output of its own, and
    into a pipe the output was redirected to; both exit with 0."""
    with WineSession(args, tray=False) as session:
        panel = "Z:" + args.panel.replace("/", "\\")
        helper = os.path.join(args.helpers, "vesk_fake_instance.exe")
        table = [("--version", f"VeskControlPanel {args.product_version}\n"),
                 ("--help", "Usage: VeskControlPanel [--quiet]")]
        for option, expected in table:
            step(f"{option} from a console window")
            result = subprocess.run([args.wine, helper, "console", f'"{panel}" {option}'],
                                    env=session.env, capture_output=True, text=True, timeout=120)
            check(result.returncode == 0, f"{option}: the console helper failed: {result.stderr}")
            check(expected in result.stdout and result.stdout.endswith("exit 0\n"),
                  f"{option} in a console window printed {result.stdout!r}")
            redirected = session.run_panel(option)
            printed = redirected.stdout.replace(b"\r\n", b"\n")  # the C runtime's text mode
            check(redirected.returncode == 0 and expected.encode() in printed,
                  f"{option} into a pipe: exit code {redirected.returncode}, "
                  f"printed {redirected.stdout!r}")


@case
def screenshot(args):
    """Not a test: the tray icon and the settings window on the simulated service, saved as
    the picture given with --out (scripts/windows-screenshot.sh)."""
    check(args.out, "screenshot needs --out")
    with WineSession(args) as session:
        simulator = session.start_simulator()
        session.start_panel()
        wait_for("the tray icon", session.tray_icon, timeout=60)
        window = wait_for("the settings window", session.settings_window, timeout=60)
        wait_for("the panel's requests",
                 lambda: "GetPause:1" in log_lines(simulator.request_log, "recv"), timeout=60)
        session.x("xdotool", "mousemove", "0", "767")
        time.sleep(3)  # a few updates, so the status lines show what the service said
        check(session.settings_window() == window, "the settings window went away")
        subprocess.run(["import", "-window", "root", args.out], env=session.env, check=True)


@case
def bench(args):
    """Not a test: start to first request and quit to exit of the Windows program under Wine,
    over --runs starts (scripts/bench-process.sh --wine). These are Wine's figures on this
    machine, not Windows'."""
    starts, quits = [], []
    with WineSession(args) as session:
        simulator = session.start_simulator()
        for run in range(args.runs):
            seen = len(log_lines(simulator.request_log, "recv"))
            started = time.monotonic()
            panel = session.start_panel("--quiet")
            while len(log_lines(simulator.request_log, "recv")) <= seen:
                check(panel.poll() is None, "the panel ended")
                check(time.monotonic() - started < 60, "no request within a minute")
                time.sleep(0.005)
            starts.append(time.monotonic() - started)
            wait_for("the tray icon", session.tray_icon, timeout=60)
            session.choose("quit", lambda: panel.poll() is not None, timeout=20)
            quits.append(time.monotonic() - session.clicked_at)
            check(panel.returncode == 0, f"exit code {panel.returncode}")
    for name, values in (("start to first request", starts), ("quit to exit", quits)):
        print(f"{name:22} min {min(values) * 1000:7.0f} ms   median "
              f"{statistics.median(values) * 1000:7.0f} ms   ({len(values)} runs)")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--install", required=True)
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--helpers", required=True)
    parser.add_argument("--out", help="where the screenshot case saves its picture")
    parser.add_argument("--runs", type=int, default=5, help="starts the bench case measures")
    parser.add_argument("--product-version", help="the version the program reports")
    args = parser.parse_args()
    args.panel = os.path.join(args.install, "bin", "VeskControlPanel.exe")
    if args.out:
        args.out = os.path.abspath(args.out)
    args.wine = first_existing(WINE_PATHS)
    args.wineserver = first_existing(WINESERVER_PATHS)
    if skipped_without(first_missing(("Xvfb", "xdotool", "xwininfo", "import", "trayer")),
                       "wine_system_test"):
        return SKIP
    if not args.wine or not args.wineserver:
        print("wine_system_test: SKIPPED: Wine is not installed", file=sys.stderr)
        return SKIP
    if not os.access(args.simulator or "", os.X_OK):
        print("wine_system_test: SKIPPED: no simulator built for this machine", file=sys.stderr)
        return SKIP
    enter_network_namespace()
    try:
        CASES[args.case](args)
    except Failure as failure:
        print(f"wine_system_test: {args.case}: FAILED: {failure}", file=sys.stderr)
        return 1
    print(f"wine_system_test: {args.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
