#!/usr/bin/env python3
"""Every Windows script and installer source ends each line in CR LF, as
Windows' cmd (which misplaces labels in LF-only batch files) and the other
Windows tools expect.

  python3 scripts/check-line-ends.py [FOLDER]   the repository by default,
                                                or an unpacked package
"""
import os
import subprocess
import sys

EXTENSIONS = (".cmd", ".vbs", ".ps1", ".iss", ".nsi", ".wxs")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def files(folder):
    if folder == ROOT:
        listed = subprocess.run(["git", "-C", ROOT, "ls-files"], capture_output=True, text=True, check=True)
        return [os.path.join(ROOT, f) for f in listed.stdout.splitlines()]
    return [os.path.join(top, f) for top, _, names in os.walk(folder) for f in names]


def main():
    folder = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ROOT
    checked, bad = 0, []
    for path in files(folder):
        if not path.lower().endswith(EXTENSIONS):
            continue
        with open(path, "rb") as f:
            data = f.read()
        checked += 1
        if data.count(b"\n") != data.count(b"\r\n") or not data.endswith(b"\r\n"):
            bad.append(os.path.relpath(path, folder))
    if bad or not checked:
        sys.exit("not every line ends in CR LF: %s" % (", ".join(bad) or "no file found"))
    print("%d files, each line ending in CR LF" % checked)


if __name__ == "__main__":
    main()
