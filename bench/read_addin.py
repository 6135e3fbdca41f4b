#!/usr/bin/env python3
"""Measures what reading one large .addin file costs a run.

  bench/read_addin.py                 # native build and the .exe under Wine
  bench/read_addin.py --runs 5 --no-wine

One version folder holds one file of just under the size bound (1 MiB) of a
shape that makes a reader work: attributes (one start tag with tens of
thousands of them), elements (tens of thousands of siblings) or text (one
long run of character data), each beside this add-in's element so that it
is read to its end. `korvane-register /check` reads every .addin in the
folder; it runs alternately against that folder and against one with a
small manifest only, and the difference of the medians is the cost of
reading the large file. It asserts nothing: a measurement, not a test.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import WINE64 as WINE, WINESERVER, Prefix  # noqa: E402

BOUND = 1 << 20
OURS = ('<AddIn Type="Command"><Assembly>C:\\K\\Kestrun2024.dll</Assembly>'
        '<ClientId>5b8e2c71-9d4a-4e63-b0f2-7a1c36d9e845</ClientId>'
        '<FullClassName>Kestrun.Command</FullClassName></AddIn>')
THEIRS = ('<AddIn Type="Command"><Assembly>C:\\V\\V.dll</Assembly>'
          '<ClientId>0f0e0d0c-0b0a-4909-8807-060504030201</ClientId>'
          '<FullClassName>V.Command</FullClassName></AddIn>')


def shaped(shape):
    """A manifest of just under the bound, its bulk of the given shape."""
    head, tail = '<?xml version="1.0" encoding="utf-8"?>\r\n<RevitAddIns', '>' + THEIRS + OURS + '</RevitAddIns>\r\n'
    room = BOUND - len(head) - len(tail) - 64
    if shape == "attributes":
        bulk, i = [], 0
        while room > 16:
            bulk.append(' a%d="x"' % i)
            room -= len(bulk[-1])
            i += 1
        return head + "".join(bulk) + tail
    if shape == "elements":
        return head + '>' + "<e/>" * (room // 4) + tail[1:]
    if shape == "text":
        return head + '>' + "x" * room + tail[1:]
    return head + tail  # small


def timed(command, env):
    start = time.perf_counter()
    subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def measure(label, run, folder, runs):
    """Alternates runs with the large file and with the small one."""
    large, small = [], []
    for shape in ("attributes", "elements", "text"):
        large.clear()
        small.clear()
        for _ in range(runs + 1):  # the first of each warms the caches
            for data, into in ((shaped(shape), large), (shaped("small"), small)):
                with open(os.path.join(folder, "Vendor.addin"), "w", encoding="utf-8", newline="") as f:
                    f.write(data)
                into.append(run())
        cost = statistics.median(large[1:]) - statistics.median(small[1:])
        print("%-8s 1 MiB of %-10s read: %8.1f ms (a run with it %8.1f ms, without %8.1f ms)" % (
            label, shape, cost * 1e3, statistics.median(large[1:]) * 1e3, statistics.median(small[1:]) * 1e3),
            flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--native-build", default="build/native")
    parser.add_argument("--windows-build", default="build/windows")
    parser.add_argument("--no-wine", action="store_true")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="korvane-bench-")
    try:
        app_data = os.path.join(work, "AppData")
        folder = os.path.join(app_data, "Autodesk", "Revit", "Addins", "2024")
        os.makedirs(folder)
        exe = os.path.join(ROOT, args.native_build, "korvane-register")
        env = dict(os.environ, APPDATA=app_data)
        measure("native", lambda: timed([exe, "/check", "C:\\K"], env), folder, args.runs)
        if not args.no_wine:
            prefix = Prefix(os.path.join(work, "wine"))
            env = prefix.env()
            prefix.stop_server()
            server = subprocess.Popen([WINESERVER, "-p", "-f"], env=env)
            try:
                folder = os.path.join(prefix.app_data, "Autodesk", "Revit", "Addins", "2024")
                os.makedirs(folder)
                exe = os.path.join(ROOT, args.windows_build, "korvane-register.exe")
                measure("Wine", lambda: timed([WINE, exe, "/check", "C:\\K"], env), folder, args.runs)
            finally:
                subprocess.run([WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL)
                server.wait()
                prefix.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
