#!/usr/bin/env python3
"""The measuring half of scripts/bench-torrent.sh: the control panel while its service sends
notifications as fast as the connection carries them (the simulator's torrent). Run it
through bench-torrent.sh, which provides the namespace, the build, the display and the tray
host.

    bench_torrent.py --simulator PATH --panel PATH [--seconds N] [--samples N]

How the figures are taken:
- memory: VmRSS from /proc/PID/status, every 50 ms while the torrent lasts;
- menu: from a right click on the tray icon (xdotool) until a new window of the panel is
  mapped (xdotool search, polled without pause; the calls themselves take some ms), then a
  click beside it closes it;
- repaint: the settings window's picture (ImageMagick's import) is taken at rest; xrefresh
  -black then covers the screen for an instant, which leaves every window black until its
  program draws it again; the figure is the time until the picture is the rest picture again
  (each capture takes a few tens of ms, so this figure is coarse by that much);
- change shown: from the service's "allow images" changing (a simulator command) until the
  window's picture changes; the panel asks the service once a second, so up to a second of
  this is the wait for its next look;
- quit: from SIGTERM, or from Return on the menu's "Quit Control Panel", until the process
  has ended (waitpid). Each needs its own panel: the torrent is started again for each.
Printed are the median and the highest of --samples tries.
"""

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

from bench_process import status_kib, visible_windows, wait_until

WORK = os.environ.get("VESK_BENCH_WORK", "/tmp")


def note(text):
    print(f"bench-torrent: {text}", file=sys.stderr, flush=True)


def rss_kib(pid):
    return status_kib(pid, "VmRSS")


def x(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    return result.stdout if result.returncode == 0 else ""


def windows(pid):
    return set(visible_windows(pid))


def geometry(window):
    """Width, height and whether the window is a child of the root (a top-level window)."""
    fields = {}
    for line in x("xwininfo", "-id", window).splitlines():
        key, _, value = line.strip().partition(":")
        fields[key] = value.strip()
    tree = x("xwininfo", "-tree", "-id", window)
    root = tree.split("Root window id:")[1].split()[0] if "Root window id:" in tree else ""
    parent = tree.split("Parent window id:")[1].split()[0] if "Parent window id:" in tree else ""
    return (int(fields.get("Width", 0) or 0), int(fields.get("Height", 0) or 0),
            bool(parent) and parent == root)


def wait(what, predicate, timeout=60.0):
    return wait_until(what, predicate, timeout=timeout, interval=0.05, program="bench-torrent")


class Service:
    def __init__(self, simulator):
        self.log = os.path.join(WORK, "service.log")
        self.process = subprocess.Popen([simulator, "--port", "1024", "--log", self.log],
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1)

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def opens(self):
        try:
            with open(self.log) as f:
                return sum(1 for line in f if " open " in line)
        except OSError:
            return 0

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Panel:
    def __init__(self, binary, service):
        opened = service.opens()
        self.process = subprocess.Popen([binary], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.pid = self.process.pid
        wait("the panel's connection", lambda: service.opens() > opened)
        self.window = wait("the settings window", lambda: next(
            (w for w in windows(self.pid) if geometry(w)[0] >= 300 and geometry(w)[2]), None))
        # The icon's window is the one the tray host has taken in.
        self.icon = wait("the tray icon", lambda: next(
            (w for w in windows(self.pid) if 0 < geometry(w)[0] < 100 and not geometry(w)[2]),
            None))
        # To the bottom left corner, away from the balloons, which show beside the tray at
        # the top right and would change the window's picture.
        height = geometry(self.window)[1]
        x("xdotool", "windowmove", self.window, "0", str(max(0, 768 - height)))
        time.sleep(5)  # past the start-up grace period: the picture is settled

    def picture(self):
        return subprocess.run(["import", "-silent", "-window", self.window, "ppm:-"],
                              capture_output=True).stdout

    def menu_ms(self):
        """From the click that opens the menu. A click that opens nothing within 5 s is
        made again (as a real user would): Qt reuses the menu's window, and one closed a moment
        ago may still be mapped when the click comes, so that the click only closes it."""
        before = windows(self.pid)
        for _ in range(10):
            started = time.monotonic()
            x("xdotool", "mousemove", "--window", self.icon, "8", "8", "click", "3")
            while not windows(self.pid) - before and time.monotonic() - started < 5:
                pass
            if windows(self.pid) - before:
                break
        else:
            return float("inf")
        elapsed = (time.monotonic() - started) * 1000
        time.sleep(0.2)
        # A click beside the menu closes it; Escape would close the settings window instead
        # if the menu had already gone.
        x("xdotool", "mousemove", "1010", "750", "click", "1")
        wait("the menu to close", lambda: not windows(self.pid) - before)
        return elapsed

    def repaint_ms(self, rest):
        started = time.monotonic()
        x("xrefresh", "-black")
        while self.picture() != rest:
            if time.monotonic() - started > 10:
                return float("inf")
        return (time.monotonic() - started) * 1000

    def shows_change_ms(self, service, allow):
        """From a change of what the service reports to the window showing it; the panel
        looks once a second, so this includes up to a second of waiting for its next look."""
        before = self.picture()
        started = time.monotonic()
        service.command(f"allow-images {'on' if allow else 'off'}")
        while True:
            now = self.picture()
            if now and now != before:
                return (time.monotonic() - started) * 1000
            if time.monotonic() - started > 10:
                return float("inf")

    def quit_ms(self, by_menu):
        if by_menu:
            before = windows(self.pid)
            x("xdotool", "mousemove", "--window", self.icon, "8", "8", "click", "3")
            wait("the menu", lambda: windows(self.pid) - before)
            time.sleep(0.2)
            started = time.monotonic()
            x("xdotool", "key", "Up", "Return")
        else:
            started = time.monotonic()
            self.process.terminate()
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return float("inf")
        return (time.monotonic() - started) * 1000


def figure(title, samples):
    print(f"{title:40}{statistics.median(samples):10.0f}{max(samples):10.0f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--panel", required=True)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--samples", type=int, default=5)
    args = parser.parse_args()

    service = Service(args.simulator)
    service.command("add 1 SKT40 KT40-0001 1.0")
    service.command("clients 1 1")
    rows = []
    try:
        for quit_by_menu in (False, True):
            panel = Panel(args.panel, service)
            rest_picture = wait("a still picture", lambda: (lambda a, b: a if a == b else None)(
                panel.picture(), panel.picture()))
            rest_rss = rss_kib(panel.pid)
            menu_rest = [panel.menu_ms() for _ in range(args.samples)]
            repaint_rest = [panel.repaint_ms(rest_picture) for _ in range(args.samples)]
            change_rest = [panel.shows_change_ms(service, i % 2 == 1)
                           for i in range(args.samples * 2)]
            if args.samples % 2:
                service.command("allow-images on")
                time.sleep(2)
            rest_picture = wait("a still picture", lambda: (lambda a, b: a if a == b else None)(
                panel.picture(), panel.picture()))

            note(f"torrent of {args.seconds:g} s, then {'Quit' if quit_by_menu else 'SIGTERM'}")
            highest = [rest_rss]
            stop = threading.Event()

            def sample():
                while not stop.wait(0.05):
                    highest[0] = max(highest[0], rss_kib(panel.pid))

            sampler = threading.Thread(target=sample)
            sampler.start()
            started = time.monotonic()
            service.command(f"torrent {int(args.seconds * 1000)} torrent")
            time.sleep(1)
            menu_torrent = [panel.menu_ms() for _ in range(args.samples)]
            repaint_torrent = [panel.repaint_ms(rest_picture) for _ in range(args.samples)]
            change_torrent = [panel.shows_change_ms(service, i % 2 == 1)
                              for i in range(args.samples * 2)]
            remaining = started + args.seconds / 2 - time.monotonic()
            if remaining > 0:
                time.sleep(remaining)
            during_rss = rss_kib(panel.pid)
            quit_ms = panel.quit_ms(quit_by_menu)
            stop.set()
            sampler.join()
            service.command("torrent 0")
            rows.append((quit_by_menu, rest_rss, during_rss, highest[0], menu_rest, menu_torrent,
                         repaint_rest, repaint_torrent, change_rest, change_torrent, quit_ms))
            service.command("allow-images on")
            time.sleep(1)
        with open(service.log) as f:
            counts = [line.split(" ", 2)[2].strip() for line in f
                      if line.split(" ", 2)[1:2] == ["torrent"]]
    finally:
        service.stop()

    print(f"{'':40}{'median':>10}{'highest':>10}")
    for (by_menu, rest_rss, during_rss, top, menu_rest, menu_torrent, repaint_rest,
         repaint_torrent, change_rest, change_torrent, quit_ms) in rows:
        print(f"panel ended by {'Quit' if by_menu else 'SIGTERM'}:")
        print(f"{'  RSS at rest / mid-torrent / highest (KiB)':40}{rest_rss:10}{during_rss:10}"
              f"{top:10}")
        figure("  menu at rest (ms)", menu_rest)
        figure("  menu during the torrent (ms)", menu_torrent)
        figure("  repaint at rest (ms)", repaint_rest)
        figure("  repaint during the torrent (ms)", repaint_torrent)
        figure("  change shown at rest (ms)", change_rest)
        figure("  change shown during the torrent (ms)", change_torrent)
        print(f"{'  quit during the torrent (ms)':40}{quit_ms:10.0f}")
    print(f"torrents: {'; '.join(counts)}")


if __name__ == "__main__":
    main()
