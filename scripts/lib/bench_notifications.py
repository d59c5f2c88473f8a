#!/usr/bin/env python3
"""The measuring half of scripts/bench-notifications.sh: what a steady stream of service
notifications costs the control panel, beside a minimal Qt tray program of ours that receives
the same stream and shows nothing. Run it through bench-notifications.sh, which provides the
namespace, the build, the display and the tray host.

    bench_notifications.py --simulator PATH --panel PATH --minimal PATH
                           [--rate N] [--seconds N] [--runs N] [--perf FILE]

Each program has its own simulated service. After both are connected and have settled, every
run measures both programs side by side for --seconds twice: once quiet, once while each
service sends --rate notifications a second. Printed per program: CPU in percent of one core
(user + system time from /proc/PID/stat over the span), and how much its resident memory
(VmRSS) grew over the span; the median over the runs.
"""

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

WORK = os.environ.get("VESK_BENCH_WORK", "/tmp")
TICKS = os.sysconf("SC_CLK_TCK")


def note(text):
    print(f"bench-notifications: {text}", file=sys.stderr, flush=True)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Service:
    """A simulator steered through its standard input."""

    def __init__(self, simulator, name, port):
        self.log = os.path.join(WORK, f"{name}-service.log")
        self.process = subprocess.Popen(
            [simulator, "--port", str(port), "--log", self.log], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        line = self.process.stdout.readline()
        if "listening on" not in line:
            raise SystemExit(f"bench-notifications: the simulator on port {port} did not start")
        self.lock = threading.Lock()

    def command(self, text):
        with self.lock:
            self.process.stdin.write(text + "\n")
            self.process.stdin.flush()

    def connected(self):
        try:
            with open(self.log) as f:
                return " open " in f.read()
        except OSError:
            return False

    def stop(self):
        self.process.terminate()
        self.process.wait()


def feed(services, rate, seconds):
    """Sends `rate` notifications a second to every service, on a fixed schedule."""
    count = int(rate * seconds)
    start = time.monotonic()
    for i in range(count):
        delay = start + i / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        for service in services:
            service.command(f"notify Camera {i % 4} needs attention ({i})")


def measure(programs, seconds, services=None, rate=0):
    before = {name: (cpu_seconds(p.pid), rss_kib(p.pid)) for name, p in programs.items()}
    started = time.monotonic()
    if services:
        feed(services, rate, seconds)
    remaining = started + seconds - time.monotonic()
    if remaining > 0:
        time.sleep(remaining)
    elapsed = time.monotonic() - started
    result = {}
    for name, p in programs.items():
        cpu, rss = before[name]
        result[name] = (100.0 * (cpu_seconds(p.pid) - cpu) / elapsed, rss_kib(p.pid) - rss)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--panel", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--rate", type=float, default=100)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--perf", metavar="FILE",
                        help="record the panel with perf during the first stream, into FILE")
    args = parser.parse_args()

    services = {"panel": Service(args.simulator, "panel", 1024),
                "minimal": Service(args.simulator, "minimal", 1025)}
    for service in services.values():
        service.command("add 1 SKT40 KT40-0001 1.0")
        service.command("clients 1 1")
    programs = {
        "panel": subprocess.Popen([args.panel, "--quiet"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL),
        "minimal": subprocess.Popen([args.minimal, "--port", "1025", "--quiet"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
    }
    try:
        deadline = time.monotonic() + 30
        while not all(s.connected() for s in services.values()):
            if time.monotonic() > deadline:
                raise SystemExit("bench-notifications: a program did not connect")
            time.sleep(0.1)
        time.sleep(5)  # past the panel's start-up grace period

        quiet, flood = [], []
        for run in range(1, args.runs + 1):
            note(f"run {run} of {args.runs}: quiet, then {args.rate:g} notifications/s, "
                 f"{args.seconds:g} s each")
            quiet.append(measure(programs, args.seconds))
            perf = None
            if args.perf and run == 1:
                perf = subprocess.Popen(["perf", "record", "-g", "-q", "-o", args.perf, "-p",
                                         str(programs["panel"].pid)])
            flood.append(measure(programs, args.seconds, list(services.values()), args.rate))
            if perf:
                perf.send_signal(2)
                perf.wait()
            note(f"after run {run}: panel VmRSS {rss_kib(programs['panel'].pid)} KiB, minimal "
                 f"{rss_kib(programs['minimal'].pid)} KiB")
            time.sleep(2)  # the panel's last waiting notification

        def median(samples, name, index):
            return statistics.median(s[name][index] for s in samples)

        print(f"{'':28}{'panel':>12}{'minimal':>12}")
        for title, samples in (("quiet", quiet), (f"{args.rate:g} notifications/s", flood)):
            print(f"{title + ' CPU (% of a core)':28}"
                  f"{median(samples, 'panel', 0):12.2f}{median(samples, 'minimal', 0):12.2f}")
            print(f"{title + ' RSS growth (KiB)':28}"
                  f"{median(samples, 'panel', 1):12.0f}{median(samples, 'minimal', 1):12.0f}")
        logs = os.environ["KESTOR_LOGDIR"]
        shown = not_shown = 0
        counted = "Service notifications not shown: "
        for name in os.listdir(logs):  # the rotated files too
            with open(os.path.join(logs, name), errors="replace") as f:
                for line in f:
                    shown += "Service notification: " in line
                    if counted in line:
                        not_shown += int(line.split(counted, 1)[1])
        sent = int(args.rate * args.seconds) * args.runs
        print(f"notifications sent: {sent}, in the panel's logs: {shown} shown, "
              f"{not_shown} counted as not shown")
    finally:
        for p in programs.values():
            p.terminate()
            p.wait()
        for s in services.values():
            s.stop()


if __name__ == "__main__":
    main()
