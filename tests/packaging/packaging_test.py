#!/usr/bin/env python3
"""Checks of what the Linux packages carry besides the program, against the program itself.

    packaging_test.py manpage --panel PATH --manpage PATH --source DIR
    packaging_test.py metadata --metainfo PATH --source DIR --version VERSION

manpage: the manual page lists exactly the options `--help` lists, names every environment
variable `--help` names, documents only variables the program reads, shows the version
`--version` prints, and renders without a warning from man.
metadata: the AppStream metainfo passes `appstreamcli validate --no-net` with no warning, its
newest release, debian/changelog and the project agree on the version, and what it points
at (desktop entry, icon, screenshots with their sizes) is what the tree has.
"""

import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(command, **kwargs):
    try:
        return subprocess.run(command, capture_output=True, text=True, **kwargs)
    except FileNotFoundError:
        print(f"packaging_test: {command[0]} is not installed (scripts/setup.sh installs it)",
              file=sys.stderr)
        sys.exit(1)


def man_sections(text):
    """{section name: [lines]} of a troff manual page."""
    sections, current = {}, None
    for line in text.splitlines():
        if line.startswith(".SH "):
            current = line[4:].strip().strip('"')
            sections[current] = []
        elif current is not None:
            sections[current].append(line)
    return sections


def plain(troff_line):
    """The words of one troff line without its font macro and escapes."""
    line = re.sub(r"^\.(B|I|BR|RB|IR|BI|IB)\s+", "", troff_line)
    line = line.replace("\\-", "-").replace('"', " ")
    return re.sub(r"\\f[BIRP]|\\:|\\%", "", line)


def tagged_items(lines):
    """The tag lines of a section's .TP paragraphs, plain."""
    return [plain(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line.startswith(".TP")]


def options_in(text):
    return set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", text))


def check_manpage(args):
    source = open(args.manpage, encoding="utf-8").read()
    sections = man_sections(source)
    for name in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES",
                 "EXIT STATUS"):
        check(name in sections, f"the manual page has no {name} section")

    help_result = run([args.panel, "--help"])
    check(help_result.returncode == 0, f"--help exited with {help_result.returncode}")
    help_text = help_result.stdout
    option_lines = [line for line in help_text.splitlines() if re.match(r"^\s+-", line)]
    help_options = set()
    for line in option_lines:
        help_options |= options_in(line.strip().split("  ")[0])
    check(help_options, "--help lists no options")

    man_options = set()
    for tag in tagged_items(sections.get("OPTIONS", [])):
        man_options |= options_in(tag)
    check(man_options == help_options,
          f"options: --help has {sorted(help_options)}, the manual page {sorted(man_options)}")

    usage = re.search(r"^Usage: \S+ (.*)$", help_text, re.M)
    check(usage is not None, "--help has no Usage line")
    synopsis = " ".join(plain(line) for line in sections.get("SYNOPSIS", [])
                        if not line.startswith(".br"))
    if usage:
        check(options_in(usage.group(1)) <= options_in(synopsis),
              f"the synopsis lacks options of the usage line '{usage.group(1)}'")

    man_variables = {tag.split()[0] for tag in tagged_items(sections.get("ENVIRONMENT", []))}
    help_variables = set(re.findall(r"\b([A-Z][A-Z0-9]*_[A-Z0-9_]+)\b",
                                    help_text.split("Environment:", 1)[-1]))
    check(help_variables, "--help names no environment variables")
    check(help_variables <= man_variables,
          f"variables --help names but the manual page does not: "
          f"{sorted(help_variables - man_variables)}")
    code = read_sources(args.source)
    for variable in sorted(man_variables):
        check(f'"{variable}"' in code,
              f"the manual page documents {variable}, which the program does not read")

    version = run([args.panel, "--version"]).stdout.strip()
    header = re.search(r'^\.TH \S+ 1 "[^"]*" "([^"]*)"', source, re.M)
    check(header is not None and header.group(1) == version,
          f"the manual page is of '{header.group(1) if header else None}', the program "
          f"says '{version}'")

    for width in ("80", "60"):
        rendered = run(["man", "--warnings", "-l", "-Tutf8", "-Z", args.manpage],
                       env=dict(os.environ, MANWIDTH=width, LC_ALL="C.UTF-8"))
        check(rendered.returncode == 0 and not rendered.stderr.strip(),
              f"man at {width} columns: {rendered.returncode} {rendered.stderr.strip()}")


def read_sources(source):
    """The text of the program's C++ sources (not the tests'), Windows parts left out."""
    texts = []
    for root, dirs, files in os.walk(os.path.join(source, "src")):
        dirs[:] = [d for d in dirs if d != "windows"]
        for name in files:
            if name.endswith((".cpp", ".h")):
                texts.append(open(os.path.join(root, name), encoding="utf-8").read())
    return "\n".join(texts)


def desktop_entry_value(path, key):
    for line in open(path, encoding="utf-8"):
        if line.startswith(key + "="):
            return line.split("=", 1)[1].strip()
    return None


def check_metadata(args):
    result = run(["appstreamcli", "validate", "--no-net", "--no-color", args.metainfo])
    check(result.returncode == 0, f"appstreamcli validate failed:\n{result.stdout}{result.stderr}")
    problems = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
    check(not problems, "appstreamcli validate: " + "; ".join(problems))

    root = ET.parse(args.metainfo).getroot()
    releases = [r.get("version") for r in root.iter("release")]
    check(releases and releases[0] == args.version,
          f"the newest release in the metainfo is {releases[:1]}, the project {args.version}")

    changelog = open(os.path.join(args.source, "debian", "changelog"), encoding="utf-8").readline()
    match = re.match(r"^\S+ \((?:\d+:)?([^)]+?)(?:-[^-)]+)?\) ", changelog)
    check(match and match.group(1) == args.version,
          f"debian/changelog's newest entry is '{changelog.strip()}', the project {args.version}")

    packaging = os.path.join(args.source, "packaging")
    launchable = root.findtext("launchable")
    entry = os.path.join(packaging, launchable or "-")
    check(os.path.isfile(entry), f"the launchable {launchable} is not packaging/{launchable}")
    if os.path.isfile(entry):
        check(root.findtext("icon") == desktop_entry_value(entry, "Icon"),
              f"the metainfo's icon {root.findtext('icon')} is not the menu entry's")
        check(root.findtext("name") == desktop_entry_value(entry, "Name"),
              f"the metainfo's name {root.findtext('name')} is not the menu entry's")

    images = list(root.iter("image"))
    check(images, "the metainfo shows no screenshot")
    for image in images:
        url = image.text.strip()
        check(url.startswith("https://"), f"screenshot {url} is not an https address")
        picture = os.path.join(args.source, "docs", url.rsplit("/", 1)[-1])
        if not os.path.isfile(picture):
            check(False, f"screenshot {url} is not one of docs/")
            continue
        size = run(["identify", "-format", "%w %h", picture]).stdout.split()
        check(size == [image.get("width"), image.get("height")],
              f"{picture} is {size}, the metainfo says {image.get('width')}x{image.get('height')}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["manpage", "metadata"])
    parser.add_argument("--panel")
    parser.add_argument("--manpage")
    parser.add_argument("--metainfo")
    parser.add_argument("--source", required=True)
    parser.add_argument("--version")
    args = parser.parse_args()
    {"manpage": check_manpage, "metadata": check_metadata}[args.case](args)
    for failure in failures:
        print(f"packaging_test {args.case}: {failure}", file=sys.stderr)
    if failures:
        return 1
    print(f"packaging_test {args.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
