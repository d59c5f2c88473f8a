#!/usr/bin/env python3
"""Tests of the Windows installer (scripts/windows-installer.sh) under Wine, each case in a
fresh prefix: what a silent install writes and where it points, the program started as the
Run value starts it, an upgrade over a running panel, the options, the refusals and failures,
and an uninstall that leaves nothing of ours.

    installer_test.py CASE --installer SETUP.EXE --folder DIR --symbols DIR
                           --simulator PATH --helpers DIR --product-version X.Y.Z

--folder is the folder the installer installs (for the program's resources), --symbols the
debugging symbols kept beside it; --helpers the build folder holding vesk_fake_instance.exe.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_system_test import WINE_PATHS, WINESERVER_PATHS, WineSession, first_existing  # noqa: E402
from system_test import (SKIP, Failure, check, enter_network_namespace,  # noqa: E402
                         first_missing, log_lines, read, skipped_without, step, wait_for)

EXE = "VeskControlPanel.exe"
PRODUCT = "Tessaly Control Panel"
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
UNINSTALL_KEY = ("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                 "CorvaneTessalyControlPanel")
SETUP_MUTEX = "Local\\CorvaneTessalyControlPanelSetup"
ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
# What an install may leave: the user's logs, and the temporary copy of the uninstaller that
# Windows deletes at its next start.
KEPT = [re.compile(p, re.I) for p in (r"^users/[^/]+/AppData/Roaming/Corvane(/|$)",
                                      r"^users/[^/]+/Temp(/|$)")]
# Registry entries Wine itself changes as programs come and go.
VOLATILE_KEYS = [re.compile(p, re.I) for p in (
    r"\\Session Manager$",  # PendingFileRenameOperations: the uninstaller's copy in %TEMP%
    r"^HKEY_CURRENT_USER\\Software\\Wine(\\|$)",
    r"^HKEY_CURRENT_USER\\Console(\\|$)",  # the console's settings, first written by cmd.exe
    r"\\Explorer(\\|$)", r"\\DeviceMap", r"\\Enum\\", r"\\DynData", r"\\PerfStats",
    r"\\Volatile Environment$", r"\\Control\\Video", r"\\Services\\", r"\\HARDWARE\\",
    r"\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts")]


class InstallerSession(WineSession):
    """A fresh prefix on a private desktop, with Wine's desktop kept alive by a window."""

    def __init__(self, args, tray=True):
        super().__init__(args, tray=tray)
        # Wine's explorer (the desktop and its tray) ends a few seconds after the prefix's last
        # window, and a program started after that waits for a new one.
        self.spawn([args.wine, "notepad"], "notepad")
        users = os.path.join(self.prefix, "drive_c", "users")
        self.user = next(u for u in sorted(os.listdir(users)) if u.lower() != "public")
        wait_for("Wine's desktop", lambda: self.wine_processes("explorer.exe"), timeout=60)
        # Every Windows user has it; a new Wine prefix does not, and it is not ours to remove.
        self.run_windows("reg", "add", UNINSTALL_KEY.rsplit("\\", 1)[0], "/f")

    # ---- paths

    def unix_path(self, windows):
        """This prefix's file for a C:\\ path."""
        check(windows[:3].upper() == "C:\\", f"not on drive C: {windows}")
        return os.path.join(self.prefix, "drive_c", *windows[3:].split("\\"))

    def default_folder(self):
        return f"C:\\users\\{self.user}\\AppData\\Local\\Programs\\Corvane\\{PRODUCT}"

    def shortcut(self):
        return self.unix_path(f"C:\\users\\{self.user}\\AppData\\Roaming\\Microsoft\\Windows\\"
                              f"Start Menu\\Programs\\{PRODUCT}.lnk")

    # ---- programs

    def run_windows(self, *command, timeout=120):
        return subprocess.run([self.args.wine, *command], env=self.env, capture_output=True,
                              text=True, errors="replace", timeout=timeout)

    def run_line(self, line, timeout=300):
        """Runs a command line as typed into cmd.exe, from a batch file: Wine would quote a
        command line given as an argument once more on its way."""
        script = os.path.join(self.dir, "line.cmd")
        with open(script, "w", newline="\r\n") as f:
            f.write(f"@{line}\n@exit %ERRORLEVEL%\n")
        # Into a file, not a pipe: a panel the line starts would hold a pipe open.
        with open(os.path.join(self.dir, "line.out"), "ab") as out:
            return subprocess.run([self.args.wine, "cmd", "/c", self.windows_path(script)],
                                  env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.STDOUT, timeout=timeout)

    def setup(self, *options, folder=None):
        """Runs the installer and waits for it; the exit code and the seconds it took. /D=
        with a space reaches NSIS unquoted, as it must."""
        line = f'"{self.windows_path(self.args.installer)}" {" ".join(options)}'
        if folder:
            line += f" /D={folder}"
        step(f"installer {' '.join(options)} {folder or ''}")
        started = time.monotonic()
        result = self.run_line(line)
        return result.returncode, time.monotonic() - started

    def uninstall(self, folder):
        """The Apps & features entry's QuietUninstallString, waited for to the end: the
        uninstaller hands its work to a copy of itself in %TEMP% and returns at once."""
        line = self.reg_value(UNINSTALL_KEY, "QuietUninstallString")
        check(line == f'"{folder}\\Uninstall.exe" /S', f"QuietUninstallString {line!r}")
        step("uninstalling")
        started = time.monotonic()
        result = self.run_line(line)
        check(result.returncode == 0, f"the uninstaller exited with {result.returncode}")
        wait_for("the uninstaller's copy to finish",
                 lambda: not self.wine_processes("~nsu"), timeout=120)
        return time.monotonic() - started

    @staticmethod
    def windows_path(path):
        return "Z:" + path.replace("/", "\\")

    def wine_processes(self, needle):
        """Linux pids of this prefix's Windows processes whose command line holds needle."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if b"WINEPREFIX=" + self.prefix.encode() + b"\0" not in f.read() + b"\0":
                        continue
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            if needle.lower() in cmdline.lower():
                found.append((int(pid), cmdline.strip()))
        return found

    def panels(self):
        return [p for p in self.wine_processes(EXE) if "vesk_fake_instance" not in p[1]]

    # ---- registry and files

    def reg_value(self, key, name):
        result = self.run_windows("reg", "query", key, "/v", name)
        for line in result.stdout.splitlines():
            # "    NAME    REG_TYPE    DATA"; names and data may hold single spaces.
            match = re.match(r"^ {4}(.+?) {4}(REG_\w+)(?: {4}(.*))?$", line)
            if match and match.group(1) == name:
                return match.group(3) or ""
        return None

    def registry(self):
        """Every key and value of the user's and the machine's hives, as a set of lines."""
        entries = set()
        for hive in ("HKCU", "HKLM"):
            out = os.path.join(self.dir, f"{hive}.reg")
            self.run_windows("reg", "export", hive, "Z:" + out.replace("/", "\\"), "/y")
            with open(out, "rb") as f:
                text = f.read().decode("utf-16", errors="replace")
            key = None
            for line in text.replace("\\\r\n", "").splitlines():
                if line.startswith("[") and line.endswith("]"):
                    key = line[1:-1]
                    entries.add(key)
                elif line and key and not any(p.search(key) for p in VOLATILE_KEYS):
                    entries.add(f"{key} :: {line}")
            entries = {e for e in entries if not any(p.search(e.split(" :: ")[0])
                                                     for p in VOLATILE_KEYS)}
        return entries

    def files(self):
        """Every file and folder below C:\\ outside C:\\windows, minus what may stay."""
        root = os.path.join(self.prefix, "drive_c")
        found = set()
        for folder, dirs, names in os.walk(root):
            relative = os.path.relpath(folder, root)
            if relative == "windows":
                dirs[:] = []
                continue
            for name in dirs + names:
                path = os.path.normpath(os.path.join(relative, name))
                if not any(p.search(path) for p in KEPT):
                    found.add(path)
        return found

    def snapshot(self):
        return self.files(), self.registry()

    def check_unchanged(self, before, what):
        files, registry = self.snapshot()
        added = sorted(files - before[0])
        removed = sorted(before[0] - files)
        check(not added and not removed, f"{what}: files added {added}, removed {removed}")
        added = sorted(registry - before[1])
        removed = sorted(before[1] - registry)
        check(not added and not removed,
              f"{what}: registry entries added {added[:20]}, removed {removed[:20]}")


def version_strings(exe):
    """The string table of a PE's version resource: {name: value}."""
    raw = subprocess.run(["wrestool", "-x", "--type=16", "--raw", exe], capture_output=True,
                         check=True).stdout
    text = raw.decode("utf-16-le", errors="replace")
    strings = {}
    for name in ("CompanyName", "FileDescription", "FileVersion", "InternalName",
                 "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion"):
        match = re.search(name + r"\x00+([^\x00]+)\x00", text)
        strings[name] = match.group(1) if match else None
    return strings, raw


def icon_sizes(exe, work):
    ico = os.path.join(work, "icon.ico")
    with open(ico, "wb") as f:
        subprocess.run(["wrestool", "-x", "--type=14", exe], stdout=f, check=True)
    listing = subprocess.run(["icotool", "-l", ico], capture_output=True, text=True,
                             check=True).stdout
    return sorted(int(w) for w in re.findall(r"--width=(\d+)", listing))


def debug_link(path):
    """The file name a binary's .gnu_debuglink section names, or None."""
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-s", "-j", ".gnu_debuglink", path],
                          capture_output=True, text=True).stdout
    # " ADDRESS" then four groups of up to four bytes in hex (35 columns), then the text.
    data = b"".join(bytes.fromhex(line.split(None, 1)[1][:35].replace(" ", ""))
                    for line in dump.splitlines() if re.match(r"^ [0-9a-f]+ ", line))
    return data.split(b"\0")[0].decode() if data else None


def shortcut_target(path):
    """The local path a .lnk points at (its LinkInfo's local base path)."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:4] == b"\x4c\x00\x00\x00", f"{path} is not a shortcut")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    if flags & 0x01:  # an item id list comes first
        at += 2 + struct.unpack_from("<H", data, at)[0]
    check(flags & 0x02, f"{path} has no link info")
    base = at + struct.unpack_from("<I", data, at + 16)[0]
    return data[base:data.index(b"\0", base)].decode("mbcs" if os.name == "nt" else "latin-1")


def folder_bytes(path):
    return sum(os.path.getsize(os.path.join(top, name))
               for top, _, names in os.walk(path) for name in names)


def check_installed(session, folder, autostart=True):
    exe = f"{folder}\\{EXE}"
    for name in (EXE, "Uninstall.exe", "Qt5Core.dll", "platforms\\qwindows.dll",
                 "licences\\README.txt", "licences\\LGPL-3.txt"):
        check(os.path.isfile(session.unix_path(f"{folder}\\{name}")), f"{name} is not installed")
    check(not os.path.exists(session.unix_path(f"{folder}\\~{PRODUCT} (new files)")),
          "the unpacking folder was left behind")
    shortcut = session.shortcut()
    check(os.path.isfile(shortcut), "no Start-menu shortcut")
    target = shortcut_target(shortcut)
    check(target.lower() == exe.lower(), f"the shortcut points at {target!r}")
    run = session.reg_value(RUN_KEY, PRODUCT)
    if autostart:
        check(run == f'"{exe}" --quiet', f"Run value {run!r}")
    else:
        check(run is None, f"a Run value was written with /AUTOSTART=0: {run!r}")
    expected = {"DisplayName": PRODUCT, "DisplayVersion": session.args.product_version,
                "Publisher": "Corvane", "DisplayIcon": f"{exe},0", "InstallLocation": folder,
                "UninstallString": f'"{folder}\\Uninstall.exe"',
                "QuietUninstallString": f'"{folder}\\Uninstall.exe" /S',
                "NoModify": "0x1", "NoRepair": "0x1"}
    for name, value in expected.items():
        got = session.reg_value(UNINSTALL_KEY, name)
        check(got == value, f"Uninstall entry {name}: {got!r}, expected {value!r}")
    size = int(session.reg_value(UNINSTALL_KEY, "EstimatedSize") or "0", 16)
    installed = folder_bytes(session.unix_path(folder)) // 1024
    check(abs(size - installed) <= installed // 10,
          f"EstimatedSize {size} KiB for {installed} KiB of files")
    return run


def clean_quits(simulator):
    """The connections the panel closed as its quit does ("going away"); a killed panel
    sends no close frame at all."""
    return [c for c in log_lines(simulator.request_log, "close") if c.startswith("1001 ")]


# --------------------------------------------------------------------------------------------
# Cases

CASES = {}


def case(function):
    CASES[function.__name__] = function
    return function


@case
def resources(args):
    """The installed program carries the project's version, its names, the icon in every size
    and its manifest; its debugging symbols are outside the folder, behind a debug link."""
    work = tempfile.mkdtemp(prefix="vesk-pe-")
    try:
        exe = os.path.join(args.folder, EXE)
        strings, raw = version_strings(exe)
        expected = {"CompanyName": "Corvane", "FileDescription": PRODUCT,
                    "ProductName": PRODUCT, "FileVersion": args.product_version,
                    "ProductVersion": args.product_version, "InternalName": "VeskControlPanel",
                    "OriginalFilename": EXE}
        for name, value in expected.items():
            check(strings[name] == value, f"{name}: {strings[name]!r}, expected {value!r}")
        check(strings["LegalCopyright"] and "Corvane" in strings["LegalCopyright"],
              f"LegalCopyright {strings['LegalCopyright']!r}")
        # The fixed part's file version, as Explorer's details show it.
        signature = raw.index(struct.pack("<I", 0xFEEF04BD))
        ms, ls = struct.unpack_from("<II", raw, signature + 8)
        numbers = [ms >> 16, ms & 0xFFFF, ls >> 16]
        check(".".join(map(str, numbers)) == args.product_version,
              f"the fixed file version is {numbers}")

        sizes = icon_sizes(exe, work)
        check(sizes == ICON_SIZES, f"the icon holds {sizes}, expected {ICON_SIZES}")

        manifest = subprocess.run(["wrestool", "-x", "--type=24", "--raw", exe],
                                  capture_output=True, text=True, check=True).stdout
        for needle in ('level="asInvoker"', ">true/pm<", ">PerMonitor<",
                       "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"):
            check(needle in manifest, f"the manifest lacks {needle}")

        for binary in (EXE, "libstdc++-6.dll"):
            path = os.path.join(args.folder, binary)
            sections = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", path],
                                      capture_output=True, text=True, check=True).stdout
            check(".debug_info" not in sections, f"{binary} still carries debugging sections")
            name = debug_link(path)
            check(name == binary + ".debug", f"{binary}'s debug link names {name!r}")
            symbols = subprocess.run(["x86_64-w64-mingw32-objdump", "-h",
                                      os.path.join(args.symbols, name)],
                                     capture_output=True, text=True)
            check(".debug_info" in symbols.stdout, f"{name} holds no debugging information")
        check(not [f for f in os.listdir(args.folder) if f.endswith(".debug")],
              "debugging symbols are in the installed folder")
    finally:
        shutil.rmtree(work, ignore_errors=True)


@case
def lifecycle(args):
    """A silent install puts everything in place; the Run value's command starts a panel
    that connects and shows its icon; installing again over it leaves exactly one panel, a
    new one, after a clean quit of the old; a silent uninstall ends that one the same way and
    leaves nothing of ours."""
    with InstallerSession(args) as session:
        simulator = session.start_simulator()
        # A log an earlier panel wrote: the user's, so it outlives the uninstall.
        old_log = session.unix_path(f"C:\\users\\{session.user}\\AppData\\Roaming\\Corvane\\"
                                    f"{EXE}-1\\tracker_log.txt")
        os.makedirs(os.path.dirname(old_log))
        with open(old_log, "w") as f:
            f.write("an earlier panel's log\n")
        before = session.snapshot()
        folder = session.default_folder()

        code, took = session.setup("/S", "/NOSTART")
        check(code == 0, f"the silent install exited with {code}")
        print(f"installer_test: silent install took {took:.1f} s")
        run = check_installed(session, folder)
        check(not session.panels(), "/NOSTART: a panel was started")

        step("starting the Run value's command")
        started = time.monotonic()
        session.spawn([args.wine, os.path.join(args.helpers, "vesk_fake_instance.exe"), "start",
                       run], "run-value")
        wait_for("the panel's first request",
                 lambda: log_lines(simulator.request_log, "recv"), timeout=60)
        print(f"installer_test: Run value to connected {time.monotonic() - started:.2f} s")
        wait_for("the tray icon", session.tray_icon, timeout=60)
        first = session.panels()
        check(len(first) == 1 and f'{folder}\\{EXE}'.lower() in first[0][1].lower() and
              "--quiet" in first[0][1], f"panels after the Run value's command: {first}")

        code, took = session.setup("/S")
        check(code == 0, f"the install over the running panel exited with {code}")
        print(f"installer_test: install over a running panel took {took:.1f} s")
        check(len(clean_quits(simulator)) == 1,
              f"the old panel did not close its connection cleanly: "
              f"{log_lines(simulator.request_log, 'close')}")
        check(all(pid != first[0][0] for pid, _ in session.panels()), "the old panel still runs")
        wait_for("the new panel",
                 lambda: len(log_lines(simulator.request_log, "open")) >= 2, timeout=60)
        after = session.panels()
        check(len(after) == 1, f"{len(after)} panels run after the upgrade: {after}")
        check(f'{folder}\\{EXE}'.lower() in after[0][1].lower(),
              f"the panel after the upgrade is {after[0][1]}")
        version = session.run_windows(f"{folder}\\{EXE}", "--version").stdout.strip()
        check(version == f"VeskControlPanel {args.product_version}",
              f"the installed program reports {version!r}")

        # The helper both run: panels of another folder are left alone; the quit it asks for,
        # timed.
        closer = os.path.join(args.helpers, "packaging", "vesk-close-panel.exe")
        other = session.run_windows(closer, "--folder", "C:\\Elsewhere", "15000")
        check(other.returncode == 0 and "closed 0 panel(s)" in other.stdout and
              session.panels() == after, f"another folder's closing: {other.stdout!r}")
        closed = session.run_windows(closer, "--folder", folder, "15000")
        check(closed.returncode == 0 and "closed 1 panel(s)" in closed.stdout,
              f"closing the panel: {closed.returncode} {closed.stdout!r}")
        print(f"installer_test: the upgrade's quit: {closed.stdout.strip()}")
        check(not session.panels() and len(clean_quits(simulator)) == 2,
              f"the helper's quit was not clean: {log_lines(simulator.request_log, 'close')}")

        session.spawn([args.wine, os.path.join(args.helpers, "vesk_fake_instance.exe"), "start",
                       run], "run-value-again")
        wait_for("the panel's connection",
                 lambda: len(log_lines(simulator.request_log, "open")) >= 3, timeout=60)
        took = session.uninstall(folder)
        print(f"installer_test: silent uninstall took {took:.1f} s")
        check(not session.panels(), f"a panel still runs after the uninstall: {session.panels()}")
        check(len(clean_quits(simulator)) == 3,
              f"the uninstaller did not end the panel cleanly: "
              f"{log_lines(simulator.request_log, 'close')}")
        session.check_unchanged(before, "after the uninstall")
        check(read(old_log) == "an earlier panel's log\n",
              "the uninstaller removed the user's log folder")


@case
def options(args):
    """/D= with a space puts the program there, /AUTOSTART=0 writes no Run value, /NOSTART
    starts nothing; its uninstaller removes that folder again."""
    with InstallerSession(args, tray=False) as session:
        folder = "C:\\Tools With Spaces\\Panel"
        os.makedirs(session.unix_path("C:\\Tools With Spaces"))
        before = session.snapshot()
        code, _ = session.setup("/S", "/AUTOSTART=0", "/NOSTART", folder=folder)
        check(code == 0, f"the install exited with {code}")
        check_installed(session, folder, autostart=False)
        check(not session.panels(), "/NOSTART: a panel was started")
        session.uninstall(folder)
        session.check_unchanged(before, "after the uninstall")

        code, _ = session.setup("/S", "/AUTOSTART=maybe")
        check(code == 2, f"/AUTOSTART=maybe: exit code {code}")
        session.check_unchanged(before, "after a refused /AUTOSTART=maybe")


@case
def refusals(args):
    """Nothing is written when another installer runs, when a panel does not quit in time,
    when the folder cannot be written or the disk fills during the copy; each exits with 2."""
    with InstallerSession(args, tray=False) as session:
        helper = os.path.join(args.helpers, "vesk_fake_instance.exe")
        before = session.snapshot()

        holder = session.spawn([args.wine, helper, "mutex", SETUP_MUTEX], "setup-mutex",
                               stdin=subprocess.DEVNULL)
        wait_for("the other installer", lambda: "ready" in read(holder.log_path), timeout=60)
        code, _ = session.setup("/S", "/NOSTART")
        check(code == 2, f"beside another installer: exit code {code}")
        session.check_unchanged(before, "beside another installer")
        holder.kill()
        holder.wait()
        wait_for("the other installer to end", lambda: not session.wine_processes(SETUP_MUTEX))

        # A program by the panel's name with no window to close stands for a panel that hangs.
        stuck_dir = os.path.join(session.dir, "stuck")
        os.makedirs(stuck_dir)
        shutil.copy(helper, os.path.join(stuck_dir, EXE))
        stuck = session.spawn([args.wine, os.path.join(stuck_dir, EXE), "mutex", "Local\\Stuck"],
                              "stuck", stdin=subprocess.DEVNULL)
        wait_for("the stuck panel", lambda: "ready" in read(stuck.log_path), timeout=60)
        code, took = session.setup("/S", "/NOSTART")
        check(code == 2, f"with a panel that does not quit: exit code {code}")
        check(stuck.poll() is None, "the panel that did not quit was killed")
        session.check_unchanged(before, "with a panel that does not quit")
        print(f"installer_test: gave up on a stuck panel after {took:.1f} s")
        stuck.kill()
        stuck.wait()

        blocker = session.unix_path("C:\\not a folder")
        with open(blocker, "w") as f:
            f.write("a file where the folder would go\n")
        before_file = session.snapshot()
        code, _ = session.setup("/S", "/NOSTART", folder="C:\\not a folder\\Panel")
        check(code == 2, f"an unwritable folder: exit code {code}")
        session.check_unchanged(before_file, "with an unwritable folder")
        os.remove(blocker)

        # A drive with room for a fraction of the program: the copy fails part way.
        small = os.path.join(session.dir, "small-disk")
        os.makedirs(small)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=6m", "tmpfs", small],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            step(f"SKIPPED the full disk: no tmpfs could be mounted ({mounted.stderr.strip()})")
            return
        try:
            os.symlink(small, os.path.join(session.prefix, "dosdevices", "e:"))
            code, _ = session.setup("/S", "/NOSTART", folder="E:\\Panel")
            check(code == 2, f"a full disk: exit code {code}")
            check(os.listdir(small) == [], f"left on the full disk: {os.listdir(small)}")
            session.check_unchanged(before, "after a full disk")
        finally:
            subprocess.run(["umount", small], capture_output=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    for option in ("--installer", "--folder", "--symbols", "--helpers", "--product-version"):
        parser.add_argument(option, required=True)
    parser.add_argument("--simulator", required=True)
    args = parser.parse_args()
    args.install = args.folder  # for the session's helpers
    args.wine = first_existing(WINE_PATHS)
    args.wineserver = first_existing(WINESERVER_PATHS)
    tools = ["wrestool", "icotool", "x86_64-w64-mingw32-objdump"]
    if args.case != "resources":
        tools += ["Xvfb", "xdotool", "xwininfo", "trayer"]
        if not args.wine or not args.wineserver:
            print("installer_test: SKIPPED: Wine is not installed", file=sys.stderr)
            return SKIP
        if not os.access(args.simulator or "", os.X_OK):
            print("installer_test: SKIPPED: no simulator built for this machine", file=sys.stderr)
            return SKIP
    if skipped_without(first_missing(tools), "installer_test"):
        return SKIP
    if args.case != "resources":
        enter_network_namespace()
    try:
        CASES[args.case](args)
    except Failure as failure:
        print(f"installer_test: {args.case}: FAILED: {failure}", file=sys.stderr)
        return 1
    print(f"installer_test: {args.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
