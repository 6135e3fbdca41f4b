#!/usr/bin/env python3
"""Measures the scan of large add-in roots against the floor of walking them.

  bench/scan.py                       # native build and the .exe under Wine
  bench/scan.py --sizes 1000 --runs 5 --no-wine

Natively, the program runs against synthetic add-in trees and, alternating
with it, `find ROOT -type d` walks the same tree. Under Wine, the .exe runs on
the smallest tree, alternating with an empty Windows program (the floor of
starting one) and with a bare FindFirstFileW walk of the tree (the floor of
walking it there). It prints the median wall times, the ratios, and the
program's peak memory. It asserts nothing: it is a measurement, not a test.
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
VERSIONS = ("2021", "2022", "2023", "2024", "2025", "2026")


FOREIGN = ('<?xml version="1.0" encoding="utf-8"?>\r\n<RevitAddIns>\r\n  <AddIn Type="Application">\r\n'
           '    <Assembly>C:\\Vendor\\Vendor%d.dll</Assembly>\r\n'
           '    <ClientId>0f0e0d0c-0b0a-4909-8807-0605040302%02d</ClientId>\r\n'
           '    <FullClassName>Vendor.Application</FullClassName>\r\n    <VendorId>VNDR</VendorId>\r\n'
           '  </AddIn>\r\n</RevitAddIns>\r\n')


def make_tree(addins, count, foreign=0):
    """Makes `count` folders below `addins`: six version folders, vendor
    folders with nested add-in trees, and every tenth vendor with a hidden
    cache tree; each version folder holds `foreign` manifests of other
    add-ins."""
    made = 0

    def folder(*parts):
        nonlocal made
        if made >= count:
            return False
        os.mkdir(os.path.join(addins, *parts))
        made += 1
        if parts[-1] in VERSIONS:
            for i in range(foreign):
                with open(os.path.join(addins, *parts, "Vendor%d.addin" % i), "w", newline="") as f:
                    f.write(FOREIGN % (i, i))
        return True

    os.makedirs(addins)
    for v in VERSIONS[:3]:
        folder(v)
    vendor = 0
    while made < count:
        name = "Vendor%05d" % vendor
        if not folder(name):
            break
        if vendor < 3:
            folder(name, VERSIONS[3 + vendor])
        hidden = vendor % 10 == 0
        top = ".cache" if hidden else "AddIn"
        if folder(name, top):
            for plugin in range(8):
                p = "Plugin%d" % plugin
                if not folder(name, top, p):
                    break
                for sub in ("bin", "resources", os.path.join("resources", "icons"),
                            os.path.join("resources", "lang"), os.path.join("resources", "lang", "de-DE")):
                    folder(name, top, p, sub)
        vendor += 1
    return made


def timed(command, env):
    """Wall time in seconds, peak resident memory in KiB, and exit code of
    one run. GNU time reads the peak: a child of this script would inherit
    the script's own resident size in its count."""
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", peak.name] + command,
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        return elapsed, int(peak.read().split()[-1]), done.returncode


def alternate(commands, runs):
    """Runs the commands in turn, after one warm-up each; for each, the
    median wall time, the highest peak memory and the exit codes."""
    for command, env in commands:
        timed(command, env)
    times = [[] for _ in commands]
    peaks = [0 for _ in commands]
    codes = [set() for _ in commands]
    for _ in range(runs):
        for i, (command, env) in enumerate(commands):
            t, rss, code = timed(command, env)
            times[i].append(t)
            peaks[i] = max(peaks[i], rss)
            codes[i].add(code)
    return [(statistics.median(t), p, c) for t, p, c in zip(times, peaks, codes)]


def report(label, results, names):
    """One line: the program first, then each floor and the ratio to it."""
    (t_p, peak, codes) = results[0]
    line = "%-24s program %8.1f ms  peak %5.1f MiB  exit %s" % (
        label, t_p * 1e3, peak / 1024.0, ",".join(str(c) for c in sorted(codes)))
    for name, (t, _, _) in zip(names, results[1:]):
        line += "  |  %s %8.1f ms  ratio %5.2f" % (name, t * 1e3, t_p / t)
    print(line, flush=True)
    # Figures of a run that failed measure nothing.
    if any(c != {0} for _, _, c in results):
        raise SystemExit("a measured command did not end with 0: %s" % label)


# The two scopes: the variable that names the root natively, the folder below
# a Wine prefix's drive C, and the options.
SCOPES = (("user", "APPDATA", None, []), ("all users", "PROGRAMDATA", "ProgramData", ["/allusers"]))


def native(args, work):
    program = os.path.join(ROOT, args.native_build, "korvane-register")
    for size in args.sizes:
        for scope, variable, _, options in SCOPES:
            top = os.path.join(work, "native-%d" % size)
            addins = os.path.join(top, "Autodesk", "Revit", "Addins")
            made = make_tree(addins, size, args.foreign)
            env = dict(os.environ, **{variable: top})
            commands = [([program] + options + ["C:\\Korvane"], env), (["find", addins, "-type", "d"], env)]
            names = ["find"]
            if args.baseline:
                commands.append(([args.baseline] + options + ["C:\\Korvane"], env))
                names.append("baseline")
            results = alternate(commands, args.runs)
            label = "native, %s, %d folders" % (scope, made)
            report(label + (", %d foreign manifests each" % args.foreign if args.foreign else ""), results, names)
            shutil.rmtree(top)


def installed_versions(work, exe, size, runs):
    """The cost of looking up installed Revit versions: the user's run in two
    prefixes with the same tree, alternating, one with no Revit in its
    registry and one with three (an uninstall entry and two of Autodesk's
    keys, each with its Revit.exe) whose folders exist, so that nothing is
    created. Each prefix keeps its server up."""
    prefixes, servers = [], []
    try:
        for name in ("none", "installed"):
            prefix = Prefix(os.path.join(work, "wine-" + name))
            prefixes.append(prefix)
            made = make_tree(os.path.join(prefix.app_data, "Autodesk", "Revit", "Addins"), size)
        env = prefixes[1].env()
        for year, how in ((2021, "uninstall"), (2022, "autodesk"), (2023, "autodesk")):
            location = os.path.join(prefixes[1].drive_c, "Revit %d" % year)
            os.makedirs(location)
            open(os.path.join(location, "Revit.exe"), "wb").close()
            values = [("InstallationLocation", prefixes[1].windows_path(location))]
            key = "HKLM\\SOFTWARE\\Autodesk\\Revit\\%d\\REVIT-05:0409" % year
            if how == "uninstall":
                key = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Revit%d" % year
                values = [("DisplayName", "Revit %d" % year), ("InstallLocation", values[0][1])]
            for name, value in values:
                subprocess.run([WINE, "reg", "add", key, "/v", name, "/d", value, "/f"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for prefix in prefixes:
            prefix.stop_server()
            servers.append(subprocess.Popen([WINESERVER, "-p", "-f"], env=prefix.env()))
        results = alternate([([WINE, exe, "C:\\Korvane"], prefixes[1].env()),
                             ([WINE, exe, "C:\\Korvane"], prefixes[0].env())], runs)
        report("Wine, user, %d folders, 3 Revit installed" % made, results, ["none installed"])
    finally:
        for prefix, server in zip(prefixes, servers + [None] * len(prefixes)):
            subprocess.run([WINESERVER, "-k"], env=prefix.env(), stderr=subprocess.DEVNULL)
            if server:
                server.wait()
            prefix.close()


def profiles(work, unregister, count, runs):
    """The removal from every profile under Wine: `count` profiles in the
    registry's list, each with six version folders, two foreign manifests
    and this add-in's manifest in each; removed, then put back, each run."""
    prefix = Prefix(os.path.join(work, "wine-profiles"))
    env = prefix.env()
    try:
        users = os.path.dirname(prefix.app_data.split(os.sep + "AppData")[0])
        folders = []
        lines = ["Windows Registry Editor Version 5.00", ""]
        for i in range(count):
            home = os.path.join(users, "user%03d" % i)
            lines += [r"[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\S-1-5-21-9-%d]" % i,
                      '"ProfileImagePath"="%s"' % prefix.windows_path(home).replace("\\", "\\\\"), ""]
            for year in VERSIONS:
                folder = os.path.join(home, "AppData", "Roaming", "Autodesk", "Revit", "Addins", year)
                os.makedirs(folder)
                for j in range(2):
                    with open(os.path.join(folder, "Vendor%d.addin" % j), "w", newline="") as f:
                        f.write(FOREIGN % (j, j))
                folders.append(folder)
        with open(os.path.join(work, "profiles.reg"), "w", encoding="utf-16") as f:
            f.write("\r\n".join(lines))
        subprocess.run([WINE, "regedit", "/s", prefix.windows_path(os.path.join(work, "profiles.reg"))], env=env,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ours = FOREIGN.replace("0f0e0d0c-0b0a-4909-8807-0605040302%02d", "5b8e2c71-9d4a-4e63-b0f2-7a1c36d9e845")
        prefix.stop_server()
        server = subprocess.Popen([WINESERVER, "-p", "-f"], env=env)
        times = []
        try:
            for run in range(runs + 1):
                for folder in folders:
                    with open(os.path.join(folder, "ExportToKorvane.addin"), "w", newline="") as f:
                        f.write(ours % 0)
                elapsed, peak, code = timed([WINE, unregister, "/allprofiles"], env)
                if code != 0:
                    raise SystemExit("korvane-unregister /allprofiles ended with %d" % code)
                if run:  # the first is the warm-up
                    times.append(elapsed)
        finally:
            subprocess.run([WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL)
            server.wait()
        print("%-24s removal %8.1f ms  peak %5.1f MiB  (%d profiles, %d manifests removed each run)" % (
            "Wine, every profile", statistics.median(times) * 1e3, peak / 1024.0, count, len(folders)), flush=True)
    finally:
        prefix.close()


def wine(args, work):
    build = os.path.join(ROOT, args.windows_build)
    prefix = Prefix(os.path.join(work, "wine"))
    env = prefix.env()
    # A server that stays up, so that each run pays for starting a program
    # and not for starting Wine's server.
    prefix.stop_server()
    server = subprocess.Popen([WINESERVER, "-p", "-f"], env=env)
    try:
        size = min(args.sizes)
        exe = os.path.join(build, "korvane-register.exe")
        empty = os.path.join(build, "bench", "empty_program.exe")
        walk = os.path.join(build, "bench", "walk_folders.exe")
        for scope, _, below_c, options in SCOPES:
            top = os.path.join(prefix.drive_c, below_c) if below_c else prefix.app_data
            native_addins = os.path.join(top, "Autodesk", "Revit", "Addins")
            made = make_tree(native_addins, size)
            addins = prefix.windows_path(native_addins)
            results = alternate([([WINE, exe] + options + ["C:\\Korvane"], env), ([WINE, empty], env),
                                 ([WINE, walk, addins], env)], args.runs)
            report("Wine, %s, %d folders" % (scope, made), results, ["empty", "FindFirstFileW walk"])
            shutil.rmtree(native_addins)
    finally:
        subprocess.run([WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL)
        server.wait()
        prefix.close()
    installed_versions(work, exe, size, args.runs)
    if args.profiles:
        profiles(work, os.path.join(build, "korvane-unregister.exe"), args.profiles, args.runs)
    print("%-26s %d bytes" % ("korvane-register.exe", os.path.getsize(exe)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000, 100000])
    parser.add_argument("--runs", type=int, default=11, help="alternating runs of each")
    parser.add_argument("--native-build", default="build/native")
    parser.add_argument("--windows-build", default="build/windows")
    parser.add_argument("--no-wine", action="store_true")
    parser.add_argument("--foreign", type=int, default=0, help="other add-ins' manifests in each version folder")
    parser.add_argument("--baseline", help="another native korvane-register to alternate with")
    parser.add_argument("--profiles", type=int, default=0, help="under Wine, the removal from this many profiles")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="korvane-bench-")
    try:
        native(args, work)
        if not args.no_wine:
            wine(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
