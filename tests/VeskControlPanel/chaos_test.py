#!/usr/bin/env python3
"""The real panel against a hostile service: the simulator stops and starts (also in the
middle of a handshake or of a message), stops reading, stops answering, answers slowly, sends
garbage and binary frames, a 16 MB message, deep nesting, members of the wrong type and a
burst of 10 000 notifications. After each round, once the service behaves again, the panel
must talk to it again within a few seconds and its settings window must still repaint; at the
end it must quit at once, and its threads, descriptors and memory must be back near where
they started.

    chaos_test.py --panel P --simulator S [--rounds N] [--soak SECONDS] [--seed N] [--long]

Without --rounds every kind of round runs once (the short run CI makes); --long adds the
rounds that wait out the panel's 10 s silence limit; --soak keeps drawing rounds at random for
that many seconds. The figures are printed as "chaos: ..." lines.
"""

import argparse
import os
import random
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import system_test as st  # noqa: E402  (the shared session: Xvfb, tray, namespace)


def figure(text):
    print(f"chaos: {text}", flush=True)


class Service:
    """The simulator, steered through its standard input."""

    def __init__(self, session):
        self.process = session.start_simulator()
        self.log = self.process.request_log

    def control(self, *lines):
        # Lines are taken in order: once the status line is logged, all before it were applied.
        statuses = len(st.log_lines(self.log, "status"))
        for line in (*lines, "status"):
            self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        st.wait_for(f"the simulator to take '{lines[-1][:40]}'",
                    lambda: len(st.log_lines(self.log, "status")) > statuses, timeout=60)

    def requests(self):
        return st.log_lines(self.log, "recv")

    def normal(self):
        self.control("stall off", "mute off", "slow 0", "delay 0", "start")


def descriptors(pid):
    """What each open descriptor is, by its link ("socket:[...]" with the numbers taken out)."""
    kinds = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        kinds.append(target.split(":")[0] if target.endswith("]") else target)
    return sorted(kinds)


def levels(pid):
    status = st.read(f"/proc/{pid}/status")
    fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
    return {"threads": int(fields["Threads"].strip()),
            "descriptors": len(os.listdir(f"/proc/{pid}/fd")),
            "rss_kib": int(fields["VmRSS"].split()[0])}


# Each round: what the service does, and how long it keeps at it (seconds).
WRONG_TYPES = [
    'send {"request":"GetDevices","value":[{"id":"7","type":"SKT40"},{"id":1.5},{"type":5}]}',
    'send {"request":"GetPause:1","value":{"device_id":"1","paused":true}}',
    'send {"request":"GetDeviceInfo:1","value":{"device_id":1.0,"device_serial":7}}',
    'send {"request":"GetServerInfo","value":{"server_version":["4"]}}',
]


def round_stop_start(service, rng, long_run):
    service.control("stop", "drop")
    time.sleep(rng.uniform(0.0, 3.0))


def round_mid_handshake(service, rng, long_run):
    service.control("delay 1500 fail", "drop")
    time.sleep(rng.uniform(1.5, 4.0))


def round_mid_message(service, rng, long_run):
    service.control("big 3000000", "drop")


def round_stops_reading(service, rng, long_run):
    service.control("stall on")
    time.sleep(13.0 if long_run else 3.0)


def round_stops_answering(service, rng, long_run):
    service.control("mute on")
    time.sleep(13.0 if long_run else 3.0)


def round_slow(service, rng, long_run):
    service.control("slow 1500")
    time.sleep(4.0)


def round_garbage(service, rng, long_run):
    service.control("garbage 200", "binary a binary frame")


def round_huge(service, rng, long_run):
    service.control("big 16000000")


def round_long_texts(service, rng, long_run):
    # Under the message bound, so they arrive: a 4 MB notification and a 1 MB version.
    service.control("big 4000000", "version " + "v" * 1000000)
    time.sleep(2.0)  # the panel asks for the version once a second
    service.control("version 4.1.0")


def round_deep(service, rng, long_run):
    service.control("nest 1000000")


def round_wrong_types(service, rng, long_run):
    service.control(*WRONG_TYPES)


def round_burst(service, rng, long_run):
    service.control("burst 10000 The tracking camera was disconnected.")


ROUNDS = [round_stop_start, round_mid_handshake, round_mid_message, round_stops_reading,
          round_stops_answering, round_slow, round_garbage, round_huge, round_long_texts,
          round_deep,
          round_wrong_types, round_burst]


def run(args):
    rng = random.Random(args.seed)
    with st.Session(args, tray=True) as session:
        service = Service(session)
        panel = session.start_panel()
        window = st.wait_for("the settings window", lambda: session.settings_window(panel.pid))
        st.wait_for("the panel's requests", lambda: service.requests())
        time.sleep(3.0)  # past start-up: the levels are those of a running panel
        start = levels(panel.pid)
        start_descriptors = descriptors(panel.pid)
        figure(f"start: {start}")

        plan = list(ROUNDS) if args.rounds is None else [rng.choice(ROUNDS)
                                                         for _ in range(args.rounds)]
        deadline = time.monotonic() + args.soak
        reconnects = []
        repaints = []
        rounds = 0
        allow = True
        while plan or time.monotonic() < deadline:
            action = plan.pop(0) if plan else rng.choice(ROUNDS)
            rounds += 1
            st.step(f"round {rounds}: {action.__name__}")
            action(service, rng, args.long)
            asked = len(service.requests())
            service.normal()
            began = time.monotonic()
            st.wait_for(f"{action.__name__}: the panel to talk to the service again",
                        lambda: any(r == "GetDevices" for r in service.requests()[asked:]),
                        timeout=30)
            reconnects.append(time.monotonic() - began)
            st.check(panel.poll() is None, f"{action.__name__}: the panel ended")
            # The window shows what the service reports: it still repaints.
            before = st.wait_for("a still picture", lambda: st.stable_pixels(session, window))
            allow = not allow
            service.control(f"allow-images {'on' if allow else 'off'}")
            began = time.monotonic()
            st.wait_for(f"{action.__name__}: the settings window to repaint",
                        lambda: st.changed_from(session, window, before), timeout=30)
            # Includes the wait for the panel's next once-a-second look at the service.
            repaints.append(time.monotonic() - began)

        time.sleep(5.0)  # let go of what the last round left in flight
        end = levels(panel.pid)
        figure(f"end after {rounds} rounds: {end}")
        added = list(descriptors(panel.pid))
        for kind in start_descriptors:
            if kind in added:
                added.remove(kind)
        if added:
            figure(f"descriptors opened meanwhile and still open: {added}")
        figure("back talking to the service after (s): median {:.2f}, most {:.2f}".format(
            statistics.median(reconnects), max(reconnects)))
        figure("repainted a report after (s, the panel looks once a second): median {:.2f}, "
               "most {:.2f}".format(statistics.median(repaints), max(repaints)))
        st.check(end["threads"] == start["threads"],
                 f"threads {start['threads']} -> {end['threads']}")
        st.check(end["descriptors"] <= start["descriptors"] + 2,
                 f"descriptors {start['descriptors']} -> {end['descriptors']}")
        grown = end["rss_kib"] - start["rss_kib"]
        figure(f"memory grew by {grown} KiB")
        # A sanitizer holds freed memory back for its checks; its growth says nothing.
        if not st.sanitized(panel.pid):
            st.check(grown < 64 * 1024, f"memory grew by {grown} KiB")

        began = time.monotonic()
        panel.send_signal(signal.SIGTERM)  # as the quit action: from the event loop
        try:
            code = panel.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise st.Failure("the panel did not quit")
        quit_ms = (time.monotonic() - began) * 1000
        figure(f"quit in {quit_ms:.0f} ms, exit code {code}")
        st.check(code == 0, f"exit code {code}")
        st.check(quit_ms < args.quit_bound_ms, f"quitting took {quit_ms:.0f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--panel", required=True)
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--soak", type=float, default=0.0)
    parser.add_argument("--seed", type=int, default=11)
    parser.add_argument("--long", action="store_true")
    # Quitting takes a few tens of milliseconds; the bound leaves room for a loaded machine
    # and a sanitizer build.
    parser.add_argument("--quit-bound-ms", type=float, default=2000.0)
    args = parser.parse_args()
    if st.skipped_without(st.first_missing(("Xvfb", "xdotool", "xwininfo", "import", "trayer")),
                          "chaos_test"):
        return st.SKIP
    st.enter_network_namespace()
    try:
        run(args)
    except st.Failure as failure:
        print(f"chaos_test: FAILED: {failure}", file=sys.stderr)
        return 1
    print("chaos_test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
