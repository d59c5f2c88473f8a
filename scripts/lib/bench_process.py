#!/usr/bin/env python3
"""The measuring half of scripts/bench-process.sh: runs each program against its own simulated
tracking service on the display in $DISPLAY (with a tray host already running) and prints one
table of figures, each with its minimum and median over the runs and the ratio of the medians
to the baseline program. Run it through bench-process.sh, which provides the namespace, the
build, the display and the tray host.

    bench_process.py --simulator PATH --program NAME=COMMAND... [--runs N] [--idle-runs N]
                     [--idle-seconds N] [--away-seconds N] [--per-thread]

Each --program is a shell command; "{port}" in it is replaced by its service's port. The last
program is the baseline, and each of the others gets a table against it; the idle run sizes
the others' windows after the first one's settings window. Every figure comes from the kernel's
own per-thread accounting, read from /proc:
  start CPU      CPU time of all threads (schedstat, ns) from exec to the first request that
                 reaches the program's simulator, read the moment the simulator logs it
  start wall     the same span in wall time
  quit to exit   the program is stopped (SIGSTOP) while its tray menu's Quit entry is selected,
                 the Return key is delivered to it, and the time runs from SIGCONT to its exit:
                 neither the clicking tool nor the X server's delivery is counted
  idle figures   both programs at once, service connected, window shown for --idle-seconds
                 and then closed for as long again; every thread's schedstat and context
                 switch counts are sampled twice a second, so threads that end midway keep
                 what they used
  memory         RssAnon, PSS and VmHWM at the end of the idle run
  service away   after each idle run, the first program --quiet with nothing listening at the
                 address it is given ($VESK_SERVICE_URL), beside the baseline --quiet and
                 connected to its own service, both for --away-seconds after a warm-up: CPU,
                 context switches per second and the threads that used any CPU; then a
                 service is started at that address, and "reconnect to first request" runs
                 from the moment it listens to the first request that reaches it
"""

import argparse
import os
import queue
import shlex
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WORK = os.environ.get("VESK_BENCH_WORK", "/tmp")


def note(text):
    print(f"bench-process: {text}", file=sys.stderr, flush=True)


# --------------------------------------------------------------------------------------------
# /proc


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def tids(pid):
    try:
        return [int(t) for t in os.listdir(f"/proc/{pid}/task")]
    except OSError:
        return []


def thread_sample(pid, tid):
    """(cpu ns, voluntary + involuntary context switches, name, involuntary ones) of one
    thread, or None."""
    schedstat = read(f"/proc/{pid}/task/{tid}/schedstat")
    status = read(f"/proc/{pid}/task/{tid}/status")
    if schedstat is None or status is None:
        return None
    voluntary = involuntary = 0
    name = "?"
    for line in status.splitlines():
        key, _, value = line.partition(":")
        if key == "voluntary_ctxt_switches":
            voluntary = int(value)
        elif key == "nonvoluntary_ctxt_switches":
            involuntary = int(value)
        elif key == "Name":
            name = value.strip()
    return int(schedstat.split()[0]), voluntary + involuntary, name, involuntary


def cpu_ns(pid):
    total = 0
    for tid in tids(pid):
        sample = thread_sample(pid, tid)
        if sample:
            total += sample[0]
    return total


def status_kib(pid, key):
    for line in (read(f"/proc/{pid}/status") or "").splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def pss_kib(pid):
    for line in (read(f"/proc/{pid}/smaps_rollup") or "").splitlines():
        if line.startswith("Pss:"):
            return int(line.split()[1])
    return 0


class ThreadMeter:
    """Accumulates every thread's CPU time and context switches over a span, sampling often
    enough that a thread ending midway keeps what it used up to its last sample."""

    def __init__(self, pid):
        self.pid = pid
        self.first = {}
        self.last = {}
        self.names = {}
        self.most_threads = 0
        self.sample()
        self.first = dict(self.last)

    def sample(self):
        current = tids(self.pid)
        self.most_threads = max(self.most_threads, len(current))
        for tid in current:
            sample = thread_sample(self.pid, tid)
            if sample is None:
                continue
            self.last[tid] = (sample[0], sample[1], sample[3])
            self.names[tid] = sample[2]

    def totals(self):
        """(cpu ns, switches, involuntary switches) per thread since the start: threads born
        midway count from 0."""
        out = {}
        for tid, (cpu, switches, involuntary) in self.last.items():
            cpu0, switches0, involuntary0 = self.first.get(tid, (0, 0, 0))
            out[tid] = (cpu - cpu0, switches - switches0, involuntary - involuntary0)
        return out


# --------------------------------------------------------------------------------------------
# Services


class Simulator:
    """One simulated service whose event log arrives on a pipe, line by line as it is written:
    the first request after `arm` is noticed within microseconds, not at the next poll.
    With `armed_pid`, `first` is armed for that program before the service listens, so not
    even the first request can be missed; `listened` is when the service said it listens."""

    def __init__(self, binary, port, armed_pid=None):
        errors = open(os.path.join(WORK, f"service-{port}.err"), "a")
        self.process = subprocess.Popen([binary, "--port", str(port)], stdout=subprocess.PIPE,
                                        stderr=errors, stdin=subprocess.DEVNULL, text=True,
                                        bufsize=1)
        self.port = port
        self.listening = threading.Event()
        self.lock = threading.Lock()
        self.first = None if armed_pid is None else {"pid": armed_pid, "done": threading.Event()}
        self.armed = self.first
        self.listened = None
        threading.Thread(target=self._read, daemon=True).start()
        if not self.listening.wait(10):
            raise SystemExit(f"bench-process: the simulator on port {port} did not start")

    def arm(self, pid):
        """The next request to arrive reads `pid`'s CPU time; `wait` returns it."""
        slot = {"pid": pid, "done": threading.Event()}
        with self.lock:
            self.armed = slot
        return slot

    def _read(self):
        for line in self.process.stdout:
            if " listen " in line:
                self.listened = time.monotonic_ns()
                self.listening.set()
            if " recv " in line:
                with self.lock:
                    slot, self.armed = self.armed, None
                if slot is not None:
                    slot["time"] = time.monotonic_ns()
                    slot["cpu"] = cpu_ns(slot["pid"])
                    slot["done"].set()

    def stop(self):
        self.process.terminate()
        self.process.wait()


# --------------------------------------------------------------------------------------------
# The X side


def x(*args, check=True):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                          check=check).stdout


def visible_windows(pid):
    return x("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False).split()


def tray_icon(pid):
    return x("bash", "-c", f'. "{HERE}/desktop.sh"; tray_icon_window {pid}', check=False).strip()


def window_size(window):
    out = x("xwininfo", "-id", window, check=False)
    width = height = 0
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Width:"):
            width = int(line.split()[1])
        elif line.startswith("Height:"):
            height = int(line.split()[1])
    return width, height


def big_window(pid):
    """The program's largest shown window of at least 300 px width (its settings window)."""
    best = None
    for window in visible_windows(pid):
        width, height = window_size(window)
        if width >= 300 and (best is None or width * height > best[1] * best[2]):
            best = (window, width, height)
    return best


def wait_until(what, predicate, timeout=20.0, interval=0.02, program="bench-process"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise SystemExit(f"{program}: timed out waiting for {what}")
        time.sleep(interval)


def stopped(pid):
    for tid in tids(pid):
        stat = read(f"/proc/{pid}/task/{tid}/stat") or ""
        if stat.rpartition(")")[2].split()[:1] != ["T"]:
            return False
    return True


def quit_through_menu(process):
    """Chooses the tray menu's last entry (quit); returns the ms from the program being let
    go with the key waiting for it to the program gone."""
    pid = process.pid
    icon = wait_until("the tray icon", lambda: tray_icon(pid))
    before = len(visible_windows(pid))
    x("xdotool", "mousemove", "--window", icon, "8", "8", "click", "3")
    wait_until("the tray menu", lambda: len(visible_windows(pid)) > before)
    time.sleep(0.3)
    x("xdotool", "key", "Up")
    time.sleep(0.2)
    os.kill(pid, signal.SIGSTOP)
    wait_until("the program to stop", lambda: stopped(pid), interval=0.001)
    x("xdotool", "key", "Return")  # synchronous: the server has queued it for the program
    t0 = time.monotonic_ns()
    os.kill(pid, signal.SIGCONT)
    process.wait()
    return (time.monotonic_ns() - t0) / 1e6


# --------------------------------------------------------------------------------------------
# Runs


class Program:
    def __init__(self, definition, simulator_binary, port):
        self.name, _, self.command = definition.partition("=")
        self.service = Simulator(simulator_binary, port)
        self.port = port
        self.out = open(os.path.join(WORK, f"{self.name}.out"), "a")
        self.figures = {}

    def start(self, *extra, env=None):
        argv = shlex.split(self.command.replace("{port}", str(self.port))) + list(extra)
        return subprocess.Popen(argv, stdout=self.out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, env=env)

    def add(self, figure, value):
        self.figures.setdefault(figure, []).append(value)


def one_start(program):
    slot = program.service.arm(None)
    t0 = time.monotonic_ns()
    process = program.start("--quiet")
    slot["pid"] = process.pid
    if not slot["done"].wait(30):
        raise SystemExit(f"bench-process: no request from {program.name}")
    program.add("start CPU", slot["cpu"] / 1e6)
    program.add("start wall", (slot["time"] - t0) / 1e6)
    program.add("quit to exit", quit_through_menu(process))


def meter_span(meters, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        time.sleep(min(0.5, max(0.0, deadline - time.monotonic())))
        for meter in meters:
            meter.sample()


def close_window(pid):
    found = big_window(pid)
    if found:
        x("xdotool", "windowfocus", "--sync", found[0], "key", "ctrl+w", check=False)


def print_threads(name, span, seconds, meter):
    print(f"\n{name}, {span}, per thread over {seconds:g} s:")
    for tid, (cpu, switches, involuntary) in sorted(meter.totals().items()):
        alive = "" if tid in tids(meter.pid) else " (ended)"
        print(f"  {tid:>8} {meter.names[tid]:<16} {cpu / 1e6:9.2f} ms CPU "
              f"{switches:7d} switches ({involuntary} involuntary){alive}")


def add_idle(program, label, meter, seconds):
    totals = meter.totals()
    program.add(f"idle CPU, {label}", sum(t[0] for t in totals.values()) / 1e6)
    program.add(f"wake-ups/s, {label}", sum(t[1] for t in totals.values()) / seconds)


# Where the first program finds no service in the away runs: no simulator ever listens there
# before the run's reconnection.
AWAY_PORT = 1099
AWAY_WARM_UP = 20  # past the start-up grace period and its balloon, shown for 10 s


def one_away(programs, simulator_binary, seconds, per_thread):
    """The first program --quiet with its service away, beside the baseline --quiet and
    connected; then the service comes up and the first request to reach it is timed."""
    panel, baseline = programs[0], programs[-1]
    env = dict(os.environ, VESK_SERVICE_URL=f"ws://127.0.0.1:{AWAY_PORT}")
    away = panel.start("--quiet", env=env)
    slot = baseline.service.arm(None)
    connected = baseline.start("--quiet")
    slot["pid"] = connected.pid
    slot["done"].wait(30)
    time.sleep(AWAY_WARM_UP)
    meters = {panel.name: ThreadMeter(away.pid), baseline.name: ThreadMeter(connected.pid)}
    meter_span(list(meters.values()), seconds)
    for program in (panel, baseline):
        meter = meters[program.name]
        add_idle(program, "quiet, service away", meter, seconds)
        ran = sum(1 for t in meter.totals().values() if t[0] > 0)
        program.add("threads that ran, service away", ran)
        if per_thread:
            span = "service away" if program is panel else "quiet, connected"
            print_threads(program.name, span, seconds, meter)
    service = Simulator(simulator_binary, AWAY_PORT, armed_pid=away.pid)
    try:
        if not service.first["done"].wait(30):
            raise SystemExit(f"bench-process: no request from {panel.name} after its service "
                             f"came up")
        panel.add("reconnect to first request", (service.first["time"] - service.listened) / 1e6)
    finally:
        for process in (away, connected):
            process.terminate()
            process.wait()
        service.stop()


def one_idle(programs, seconds, per_thread):
    panel, baseline = programs[0], programs[-1]
    processes = {}
    slot = panel.service.arm(None)
    processes[panel.name] = panel.start()
    slot["pid"] = processes[panel.name].pid
    found = wait_until("the settings window", lambda: big_window(processes[panel.name].pid))
    size = f"{found[1]}x{found[2]}"
    for program in programs[1:]:
        slots = program.service.arm(None)
        processes[program.name] = program.start("--size", size)
        slots["pid"] = processes[program.name].pid
        slots["done"].wait(30)
    slot["done"].wait(30)
    time.sleep(2)  # past the start-up work
    for state in ("shown", "closed"):
        if state == "closed":
            for process in processes.values():
                close_window(process.pid)
            time.sleep(1)
            for name, process in processes.items():
                if big_window(process.pid):
                    note(f"{name}: the window is still shown")
        meters = {name: ThreadMeter(p.pid) for name, p in processes.items()}
        meter_span(list(meters.values()), seconds)
        for program in programs:
            meter = meters[program.name]
            add_idle(program, f"window {state}", meter, seconds)
            program.add(f"threads at the end, window {state}", len(tids(meter.pid)))
            program.add(f"most threads, window {state}", meter.most_threads)
            if per_thread:
                print_threads(program.name, f"window {state}", seconds, meter)
    for program in programs:
        pid = processes[program.name].pid
        program.add("RssAnon", status_kib(pid, "RssAnon") / 1024)
        program.add("PSS", pss_kib(pid) / 1024)
        program.add("VmHWM", status_kib(pid, "VmHWM") / 1024)
    for program in programs:
        program.add("quit to exit", quit_through_menu(processes[program.name]))
    return size


# figure, unit, printf format, goal kind, goal value
FIGURES = [
    ("start CPU", "ms", "{:.1f}", "ratio", 1.30),
    ("start wall", "ms", "{:.0f}", None, None),
    ("RssAnon", "MiB", "{:.2f}", "ratio", 1.40),
    ("PSS", "MiB", "{:.2f}", None, None),
    ("VmHWM", "MiB", "{:.1f}", "ratio", 1.12),
    ("idle CPU, window shown", "ms", "{:.1f}", "ratio", 1.15),
    ("idle CPU, window closed", "ms", "{:.1f}", "ratio", 1.15),
    ("wake-ups/s, window shown", "", "{:.2f}", "ratio", 1.50),
    ("wake-ups/s, window closed", "", "{:.2f}", "ratio", 1.50),
    # The transport's own threads: its network and keeper threads (a host name in the
    # service's address would add asio's name resolution thread; the usual number does not).
    ("threads at the end, window shown", "", "{:.0f}", "plus", 2),
    ("threads at the end, window closed", "", "{:.0f}", "plus", 2),
    ("most threads, window shown", "", "{:.0f}", None, None),
    ("quit to exit", "ms", "{:.2f}", "below", 5.0),
    # Against the baseline connected: waiting for a service costs a fraction of talking to
    # one. The wake-ups are the keeper's attempt, its refusal on the network thread and the
    # update, one each a second; the threads that run, those two and the GUI thread.
    ("idle CPU, quiet, service away", "ms", "{:.1f}", "ratio", 0.40),
    ("wake-ups/s, quiet, service away", "", "{:.2f}", "below", 3.2),
    ("threads that ran, service away", "", "{:.0f}", "plus", 2),
    ("reconnect to first request", "ms", "{:.0f}", None, None),
]


def report(panel, baseline):
    rows = [["figure", f"{panel.name} min / median", f"{baseline.name} min / median",
             "ratio", "goal", ""]]
    for figure, unit, fmt, kind, goal in FIGURES:
        if figure not in panel.figures:
            continue

        def cell(values):
            if not values:
                return "-"
            text = f"{fmt.format(min(values))} / {fmt.format(statistics.median(values))}"
            return f"{text} {unit}".rstrip()

        p = statistics.median(panel.figures[figure])
        b = statistics.median(baseline.figures.get(figure, [0]))
        ratio = f"{p / b:.2f}" if b > 0 else "-"
        verdict, goal_text = "", ""
        if kind == "ratio":
            goal_text = f"<= {goal:.2f}x"
            verdict = "met" if b > 0 and p / b <= goal else "MISSED"
        elif kind == "plus":
            goal_text = f"<= {baseline.name} + {goal}"
            verdict = "met" if p <= b + goal else "MISSED"
        elif kind == "below":
            goal_text = f"<= {goal:g} {unit}"
            verdict = "met" if p <= goal else "MISSED"
        rows.append([figure, cell(panel.figures[figure]),
                     cell(baseline.figures.get(figure, [])), ratio, goal_text, verdict])
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--program", action="append", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--idle-runs", type=int, default=3)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--away-seconds", type=float, default=None,
                        help="the service-away span of each idle run (default: --idle-seconds; "
                             "0: none)")
    parser.add_argument("--per-thread", action="store_true")
    args = parser.parse_args()

    programs = [Program(definition, args.simulator, 1024 + i) for i, definition in enumerate(args.program)]
    away = args.idle_seconds if args.away_seconds is None else args.away_seconds
    note(f"{args.runs} interleaved starts of each program, then {args.idle_runs} idle runs of "
         f"2 x {args.idle_seconds:g} s, each followed by {away:g} s with the service away "
         f"(display {os.environ.get('DISPLAY')}, CPUs {sorted(os.sched_getaffinity(0))})")
    try:
        for _ in range(args.runs):
            for program in programs:
                one_start(program)
        sizes = set()
        for _ in range(args.idle_runs):
            sizes.add(one_idle(programs, args.idle_seconds, args.per_thread))
            if away > 0:
                one_away(programs, args.simulator, away, args.per_thread)
        print()
        for program in programs[:-1]:
            report(program, programs[-1])
            print()
        print(f"\nsettings window {', '.join(sorted(sizes))}; {args.runs} starts, "
              f"{args.idle_runs} idle runs of 2 x {args.idle_seconds:g} s, each followed by "
              f"{away:g} s with {programs[0].name}'s service away and {programs[-1].name} "
              f"connected, both --quiet; ratios are of the medians")
    finally:
        for program in programs:
            program.service.stop()


if __name__ == "__main__":
    main()
