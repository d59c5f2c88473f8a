#!/usr/bin/env python3
"""The installed package's program on a clean Debian system in a folder (a chroot): started
from its menu entry's Exec line as an ordinary user of that system, on a private X server
with no tray host at first, against the simulated service.

    deb_system_test.py --root ROOT --simulator PATH --user NAME

It checks that the program says that there is no tray and shows its settings window, writes
its log where its manual page says, connects to the service, and shows its tray icon once a
tray host starts; SIGTERM ends it with 0. The X server, the tray host and the simulator are
this machine's (the test's desktop); only the panel runs inside ROOT. The helpers are the
whole-program tests' own.
"""

import argparse
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "VeskControlPanel"))
from system_test import (SKIP, Failure, Session, check, enter_network_namespace,  # noqa: E402
                         log_lines, read, step, wait_for)

ENTRY = "usr/share/applications/corvane-tessaly.desktop"
# The per-user log folder of the program installed as /usr/bin/VeskControlPanel: its file
# name and the FNV-1a hash of its path.
LOG = ".local/share/Corvane/VeskControlPanel-5800479558732143245/tracker_log.txt"


def exec_line(root):
    for line in open(os.path.join(root, ENTRY), encoding="utf-8"):
        if line.startswith("Exec="):
            # Field codes (%f, %u, ...) stand for files a launcher would pass; none here.
            return re.sub(r"%[a-zA-Z]", "", line[5:].strip()).strip()
    raise Failure(f"{ENTRY} has no Exec line")


def user_in_root(root, name):
    """(uid, gid, home) of NAME in ROOT's password file."""
    for line in open(os.path.join(root, "etc", "passwd"), encoding="utf-8"):
        fields = line.rstrip("\n").split(":")
        if fields[0] == name:
            return int(fields[2]), int(fields[3]), fields[5]
    raise Failure(f"no user {name} in {root}/etc/passwd")


def mount_system_folders(root):
    """/dev and /proc inside ROOT, in this process's own mount namespace (the one the
    network namespace came with), so they go when the test ends."""
    for command in (["mount", "--rbind", "/dev", os.path.join(root, "dev")],
                    ["mount", "-t", "proc", "proc", os.path.join(root, "proc")]):
        subprocess.run(command, check=True)


def launcher(root, user, command):
    """A program that starts COMMAND in ROOT as USER, the way a desktop starts a menu entry:
    through the shell, with the user's home, runtime folder and display, and nothing else.
    Every step execs the next, so the panel keeps the launcher's process id."""
    uid, gid, home = user_in_root(root, user)
    runtime = f"/run/user/{uid}"
    os.makedirs(os.path.join(root, runtime.lstrip("/")), mode=0o700, exist_ok=True)
    os.chown(os.path.join(root, runtime.lstrip("/")), uid, gid)
    script = tempfile.NamedTemporaryFile("w", prefix="vesk-deb-launch-", suffix=".sh",
                                         delete=False)
    script.write(f"""#!/bin/sh
exec chroot {shlex.quote(root)} setpriv --reuid={uid} --regid={gid} --init-groups -- \\
    env -i HOME={shlex.quote(home)} USER={shlex.quote(user)} LOGNAME={shlex.quote(user)} \\
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$DISPLAY" \\
    XDG_RUNTIME_DIR={runtime} ${{VESK_SERVICE_URL:+VESK_SERVICE_URL="$VESK_SERVICE_URL"}} \\
    sh -c {shlex.quote("exec " + command)}
""")
    script.close()
    os.chmod(script.name, 0o755)
    return script.name, os.path.join(root, home.lstrip("/"), LOG)


def run(args):
    mount_system_folders(args.root)
    command = exec_line(args.root)
    step(f"the menu entry starts '{command}'")
    wrapper, log = launcher(args.root, args.user, command)
    args.panel = wrapper
    try:
        with Session(args) as session:
            panel = session.start_panel()
            wait_for("the panel to log that there is no tray",
                     lambda: "No system tray is available" in read(log) or panel.poll() is not None)
            check(panel.poll() is None, f"the panel ended with {panel.returncode}: "
                  f"{read(panel.log_path)}")
            wait_for("the settings window, shown for want of a tray",
                     lambda: session.settings_window(panel.pid))

            simulator = session.start_simulator()
            wait_for("the panel's requests at the service",
                     lambda: any(r.startswith("GetDevices")
                                 for r in log_lines(simulator.request_log, "recv")))

            session.start_tray_host()
            wait_for("the tray icon", lambda: session.tray_icon(panel.pid))

            panel.send_signal(signal.SIGTERM)
            code = panel.wait(timeout=60)
            check(code == 0, f"SIGTERM ended the panel with {code}")
            check("Exception in log::init" not in read(panel.log_path),
                  f"the log could not start: {read(panel.log_path)}")
    finally:
        os.unlink(wrapper)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--user", required=True)
    args = parser.parse_args()
    args.root = os.path.abspath(args.root)
    if os.getuid() != 0:
        print("deb_system_test: SKIPPED: entering a chroot needs root", file=sys.stderr)
        return SKIP
    enter_network_namespace()
    try:
        run(args)
    except Failure as failure:
        print(f"deb_system_test: FAILED: {failure}", file=sys.stderr)
        return 1
    print("deb_system_test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
