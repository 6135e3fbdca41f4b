#!/usr/bin/env python3
"""Builds each installer recipe of installers/ with its own engine and runs
it under Wine, each in a fresh prefix, against an add-in tree: install,
upgrade, uninstall, and the ways they fail.

  installers.py --built build/windows --helper build/windows/tests/test_helper.exe \
                --iscc build/tools/node_modules/innosetup-compiler/bin/ISCC.exe --version 1.0.0
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import re
import unittest

import deploy
from harness import NAME, WINE64 as WINE, Prefix, parsed_values, setup_manifest, snapshot

ARGS = None
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RECIPES = os.path.join(SOURCE, "installers")
REVIT_VERSIONS = range(2021, 2027)
OLD_VERSION = "0.9.0"


def stage(folder, broken=False, missing=None, release=b"", number=None):
    """The files a vendor ships: both programs, the wrappers and the scripts,
    an assembly for each Revit version, the icon and the file that names the
    release, `number`. `broken` programs can't be started, as when an
    antivirus or AppLocker blocks them; a file named `missing` is left out;
    the assemblies of each `release` differ."""
    os.makedirs(folder)
    for exe in ("korvane-register.exe", "korvane-unregister.exe"):
        if broken:
            with open(os.path.join(folder, exe), "wb") as f:
                f.write(b"not a program")
        else:
            shutil.copy(os.path.join(ARGS.built, exe), folder)
    for name in os.listdir(os.path.join(RECIPES, "cmd")):
        shutil.copy(os.path.join(RECIPES, "cmd", name), folder)
    shutil.copy(os.path.join(RECIPES, "vbscript", "korvane-logon.vbs"), folder)
    for version in REVIT_VERSIONS:
        with open(os.path.join(folder, "Kestrun%d.dll" % version), "wb") as f:
            f.write(b"MZ the add-in for Revit %d%s" % (version, release))
    with open(os.path.join(folder, "export.png"), "wb") as f:
        f.write(b"\x89PNG the button")
    with open(os.path.join(folder, "korvane.release"), "w", newline="\r\n") as f:
        f.write((number or ARGS.version) + "\n")
    if missing:
        os.remove(os.path.join(folder, missing))
    return folder


UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
SPAWNED = re.compile(r"spawned: exit code (\d+)")


class Recipe:
    """One installer recipe in a prefix of its own. Subclasses build each
    variant (the current version, an older one, one whose programs can't be
    started, one whose package lacks a file) and say which row of the deploy
    table they are; install and uninstall run its lines from the variant's
    folder as a deployment tool does, and return (status, output)."""
    recipe = scope = None  # the row of the deploy table
    all_users = False
    can_upgrade = True
    installs_files = True  # copies the programs into a folder of its own
    removal_needs_helper = False  # a removal without its program fails instead of finishing
    survives_removed_files = True  # whether its uninstaller lives outside the installed files
    uninstalls_from_package = False  # takes the add-in out with the package's programs
    replaces_held_files_at_restart = False  # the engine's own way with files in use
    wine_failures = set()  # codes Wine's engine gives for a failure where Windows' gives the table's
    uninstall_key = None  # its entry below Uninstall in the list of installed programs
    builds_package = True  # its engine packs the files, and refuses a missing one
    keeps_earlier_version = False  # a failed upgrade leaves the earlier installation as it was
    own_log_lines = False  # writes lines of its own into the log, with the time and the release
    # Whether its uninstall is done when its line ends, what it leaves to do
    # afterwards aside: Inno Setup's uninstaller deletes itself then.
    finishes_in_its_line = True

    @classmethod
    def boot(cls, work):
        cls.work = work
        cls.row = deploy.row(cls.recipe, cls.scope)
        cls.prefix = Prefix(os.path.join(work, "prefix"))
        cls.prepare()
        cls.user = os.path.basename(os.path.dirname(os.path.dirname(cls.prefix.app_data)))
        cls.drive_c = cls.prefix.drive_c
        cls.user_addins = os.path.join(cls.prefix.app_data, "Autodesk", "Revit", "Addins")
        top = os.path.join(cls.drive_c, "ProgramData") if cls.all_users else cls.prefix.app_data
        cls.addins = os.path.join(top, "Autodesk", "Revit", "Addins")
        status, output = cls.wine([WINE, "cmd", "/c", "echo %TEMP%^|%LOCALAPPDATA%^|%SystemRoot%^|%ProgramW6432%"])
        names = ("%TEMP%", "%LOCALAPPDATA%", "%SystemRoot%", "%ProgramFiles%")
        # The echoed line, whatever Wine's starting services printed around it.
        echoed = [line for line in output.splitlines() if line.count("|") == len(names) - 1]
        if not echoed:
            raise AssertionError("cmd did not echo the variables (%d):\n%s" % (status, output))
        cls.variables = dict(zip(names, echoed[-1].strip().split("|")))
        cls.variables["%ProgramW6432%"] = cls.variables["%ProgramFiles%"]
        good = stage(os.path.join(work, "files"))
        cls.shipped = {"current": good, "old": stage(os.path.join(work, "old files"), release=b", release one",
                                                                 number=OLD_VERSION)}
        cls.built = {}
        for variant, files, version in (
                ("current", good, ARGS.version), ("old", cls.shipped["old"], OLD_VERSION),
                ("broken", stage(os.path.join(work, "broken files"), True), ARGS.version),
                ("missing", stage(os.path.join(work, "missing files"), missing="Kestrun2024.dll"), ARGS.version)):
            out = os.path.join(work, variant)
            os.mkdir(out)
            cls.built[variant] = cls.build(files, out, version)

    @classmethod
    def prepare(cls):
        pass

    @classmethod
    def wine(cls, command, cwd=None, detached=False, **env):
        """Runs a Windows program to its end and returns (status, output).
        Standard error goes through a file: Wine's desktop process, started
        by the first program with a window, keeps the standard error it was
        started with open for as long as it lives, and a pipe there would
        stall the run until then. Standard output goes through a pipe, which
        waits for what the program left running (an uninstaller's clean-up);
        `detached`, through a file too, read as soon as the program itself
        ended, as a deployment tool goes on."""
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
            done = subprocess.run(command, env=cls.prefix.env(**env), cwd=cwd or cls.work,
                                  stdout=output if detached else subprocess.PIPE, stderr=errors, timeout=300)
            output.seek(0)
            errors.seek(0)
            text = output.read() if detached else done.stdout
            return done.returncode, (text + errors.read()).decode("utf-8", "replace")

    @classmethod
    def reg(cls, *arguments):
        """Changes the prefix's registry with Wine's reg: a change that
        failed fails the test here, not later where its absence misleads."""
        status, output = cls.wine([WINE, "reg"] + list(arguments))
        if status != 0:
            raise AssertionError("reg %s ended %d:\n%s" % (" ".join(arguments), status, output))

    def run_line(self, line, folder, detached=False, **env):
        """Runs a command line as a deployment tool does, from `folder`:
        one line, its variables expanded, the exit code whole."""
        path = os.path.join(self.work, "line.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(line)
        command = [WINE, ARGS.helper, "spawn", self.windows_path(path)]
        status, output = self.wine(command, cwd=folder, detached=detached, **env)
        if not SPAWNED.search(output):
            # Under load Wine has once failed to start the line's program at
            # all; nothing of the recipe ran then, so it is started again.
            sys.stderr.write("the line did not start (%d), starting it again: %s\n%s\n" % (status, line, output))
            status, output = self.wine(command, cwd=folder, detached=detached, **env)
        found = SPAWNED.findall(output)
        if not found:
            raise AssertionError("the line did not run (%d): %s\n%s" % (status, line, output))
        return int(found[-1]), output

    def package(self, variant):
        return os.path.join(self.work, variant)

    def package_source(self, variant):
        """The package as built, which no run may change."""
        return os.path.join(self.work, variant)

    def install(self, variant="current", **env):
        return self.run_line(self.row.install, self.package(variant), **env)

    def uninstall(self, detached=False, **env):
        return self.run_line(self.row.uninstall, self.uninstall_folder(), detached=detached, **env)

    def uninstall_folder(self):
        """Where a deployment tool runs the uninstall line."""
        return self.package("current")

    def expand(self, text):
        for name, value in self.variables.items():
            text = text.replace(name, value)
        return text

    def log_text(self, row=None):
        """The log of the recipe (or of the deploy table's `row`); Windows'
        folder names are found in any case."""
        path = self.prefix.drive_c
        for part in self.expand((row or self.row).log).split("\\")[1:]:
            names = {n.lower(): n for n in os.listdir(path)} if os.path.isdir(path) else {}
            if part.lower() not in names:
                return ""
            path = os.path.join(path, names[part.lower()])
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    @classmethod
    def windows_path(cls, native):
        return cls.prefix.windows_path(native)

    @classmethod
    def install_folder(cls):
        if cls.all_users:
            return "C:\\Program Files\\Korvane"
        return "C:\\users\\%s\\AppData\\Local\\Programs\\Korvane" % cls.user

    @classmethod
    def native_path(cls, windows):
        return cls.prefix.native_path(windows)


class Nsis(Recipe):
    recipe = "NSIS"
    uninstall_key = "Korvane"
    keeps_earlier_version = True
    own_log_lines = True
    survives_removed_files = False  # the uninstaller is one of the installed files

    @classmethod
    def build(cls, files, out, version):
        return subprocess.run(["makensis", "-V1", "-DKORVANE_FILES=" + files, "-DVERSION=" + version,
                               "-DOUTFILE=" + os.path.join(out, "korvane-setup.exe")] +
                              (["-DALLUSERS"] if cls.all_users else []) +
                              [os.path.join(RECIPES, "nsis", "korvane.nsi")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class Msi(Recipe):
    recipe = "MSI"
    # Windows Installer replaces a file in use at the next restart.
    replaces_held_files_at_restart = True
    # A custom action that fails: Windows' msiexec ends with 1603, Wine's
    # with 1627 ("function failed during execution").
    wine_failures = {1627}

    @classmethod
    def build(cls, files, out, version):
        source = "korvane-allusers.wxs" if cls.all_users else "korvane.wxs"
        built = subprocess.run(["wixl", "-a", "x64", "-D", "KorvaneFiles=.", "-D", "Version=" + version,
                                "-o", os.path.join(out, "korvane.msi"), os.path.join(RECIPES, "msi", source)],
                               cwd=files, stderr=subprocess.DEVNULL).returncode == 0
        if not built:
            return False
        # wixl drops some action types without a word: both actions must be
        # there, as type 50 (plus the deferred and no-impersonation bits), and
        # in the sequence.
        for table in ("CustomAction", "InstallExecuteSequence"):
            rows = subprocess.run(["msiinfo", "export", os.path.join(out, "korvane.msi"), table],
                                  stdout=subprocess.PIPE, check=True).stdout.decode()
            for action in ("RegisterKorvane", "UnregisterKorvane"):
                row = [line for line in rows.splitlines() if line.startswith(action + "\t")]
                assert row, rows
                if table == "CustomAction":
                    kind = int(row[0].split("\t")[1])
                    assert kind & 0x3F == 50 and not kind & 0x100, rows
        return True

    def products(self):
        key = ("HKLM\\Software\\Classes\\Installer\\Products" if self.all_users
               else "HKCU\\Software\\Microsoft\\Installer\\Products")
        status, output = self.wine([WINE, "reg", "query", key])
        return [line for line in output.splitlines() if "\\Products\\" in line]


class Inno(Recipe):
    recipe = "Inno Setup"
    uninstall_key = "{9C3E5A71-2B8D-4F06-A1E4-7D5B0C9F3A62}_is1"
    keeps_earlier_version = True
    own_log_lines = True
    # Its uninstaller deletes itself once its line has ended: Setup waits for
    # that, and nothing can stand in for Setup until it has.
    finishes_in_its_line = False
    survives_removed_files = False  # the uninstaller is one of the installed files

    @classmethod
    def prepare(cls):
        # Setup creates a window even when silent: give Wine a graphics
        # driver that needs no display, before any program of the prefix runs.
        cls.reg("add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d", "null", "/f")
        cls.prefix.stop_server()

    @classmethod
    def build(cls, files, out, version):
        # The compiler is a 32-bit Windows program: Debian's wine32 runs it.
        status, output = cls.wine(["wine", ARGS.iscc, "/Q", "/DKorvaneFiles=" + cls.windows_path(files),
                                   "/DVersion=" + version, "/O" + cls.windows_path(out)] +
                                  (["/DAllUsers"] if cls.all_users else []) +
                                  [cls.windows_path(os.path.join(RECIPES, "inno", "korvane.iss"))])
        return status == 0


class Script(Recipe):
    """The scripts for deployment tools and logon scripts: beside the
    programs, as an administrator puts them on a share or in a package."""
    builds_package = False
    installs_files = False
    survives_removed_files = False  # the scripts are the installed files

    @classmethod
    def build(cls, files, out, version):
        shutil.copytree(files, os.path.join(out, "Korvane"))
        return True

    def package(self, variant):
        """The variant's files at C:\\Korvane, where the scripts run from."""
        folder = os.path.join(self.drive_c, "Korvane")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(os.path.join(self.work, variant, "Korvane"), folder)
        self.ran_from = (os.path.join(self.work, variant, "Korvane"), folder)
        return folder

    def uninstall_folder(self):
        return os.path.join(self.drive_c, "Korvane")

    @classmethod
    def install_folder(cls):
        return "C:\\Korvane"


class Cmd(Script):
    recipe, scope = "cmd", "per user"


class VbScript(Script):
    recipe, scope = "VBScript logon script", "per user"
    removal_needs_helper = True  # a logon script has no product to remove: it fails


class MachineCmd(Script):
    """The pair for deployment tools that run as SYSTEM: from the package's
    folder into Program Files, for all users."""
    recipe, scope = "cmd pair", "all users"
    all_users = True
    installs_files = True
    survives_removed_files = True  # the scripts stay in the package's folder
    uninstalls_from_package = True
    keeps_earlier_version = True
    own_log_lines = True

    @classmethod
    def install_folder(cls):
        return "C:\\Program Files\\Korvane"


class Scenarios:
    """What every recipe must do; mixed into one test case per recipe."""
    says = True  # whether the recipe's output can be read

    @classmethod
    def setUpClass(cls):
        cls.prefix = None
        try:
            cls.boot(tempfile.mkdtemp(prefix="korvane-installer-"))
        except BaseException:
            cls.tearDownClass()  # not called when this fails
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.prefix:
            cls.prefix.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        for addins in (self.addins, self.user_addins):
            shutil.rmtree(os.path.dirname(os.path.dirname(addins)), ignore_errors=True)
        self.packages = {variant: snapshot(self.package_source(variant)) for variant in self.built}

    def tearDown(self):
        # Nothing a recipe runs writes into a package: neither the one built
        # nor the folder it runs from (a file probe that appended a file to
        # itself in the current folder once did).
        for variant, before in self.packages.items():
            with self.subTest(package=variant):
                self.assertEqual(snapshot(self.package_source(variant)), before)
        ran = getattr(self, "ran_from", None)
        if ran and os.path.isdir(ran[1]):
            before, after = snapshot(ran[0]), snapshot(ran[1])
            with self.subTest(package_folder=ran[1]):
                # A scenario may remove a file from it; none is added or changed.
                self.assertEqual(after, {name: data for name, data in before.items() if name in after})

    def tree(self, *folders):
        for f in folders:
            os.makedirs(os.path.join(self.addins, *f.split("/")), exist_ok=True)

    def manifests(self, top=None):
        return {path: data for path, data in snapshot(top or self.addins).items()
                if os.path.basename(path) == NAME and data is not None}

    def installed_files(self):
        folder = self.native_path(self.install_folder())
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def assert_says(self, output, words):
        if self.says:
            self.assertIn(words, output)

    def assert_code(self, status, column, output, ends="install_ends"):
        """`status` is one of the codes the deploy table gives the install
        (or the uninstall) in `column`: success, retry or failure."""
        expected = deploy.codes(getattr(self.row, ends), column)
        if column == "failure":
            expected |= self.wine_failures
        self.assertIn(status, expected, output)

    def assert_files_named_exist(self):
        """Every manifest names an assembly and an icon that are there."""
        for path, data in self.manifests().items():
            assembly, icon = parsed_values(data)[:2]
            for named in (assembly, icon):
                self.assertTrue(os.path.isfile(self.native_path(named)), "%s names %s" % (path, named))

    def assert_installed(self, status, output, *folders, variant="current"):
        self.assertEqual(status, 0, output)
        if self.installs_files:
            # The installed files are the package's, byte for byte.
            shipped = snapshot(self.shipped[variant])
            installed = snapshot(self.native_path(self.install_folder()))
            for name, data in installed.items():
                if name in shipped:
                    self.assertEqual(data, shipped[name], name)
        self.assertEqual(sorted(self.manifests()), sorted(os.path.join(*f.split("/"), NAME) for f in folders))
        for folder in folders:
            version = int(folder[-4:])
            self.assertEqual(self.manifests()[os.path.join(*folder.split("/"), NAME)],
                             setup_manifest(self.install_folder(), version))
        self.assert_files_named_exist()

    def entries(self):
        """The product's entries in the list of installed programs."""
        if hasattr(self, "products"):
            return self.products()
        if not self.uninstall_key:
            return []
        key = ("HKLM\\" if self.all_users else "HKCU\\") + UNINSTALL + self.uninstall_key
        status, output = self.wine([WINE, "reg", "query", key])
        return [key] if status == 0 else []

    def assert_nothing_installed(self):
        self.assertEqual(self.manifests(), {})
        self.assertEqual(self.entries(), [])
        if self.installs_files:
            # An uninstaller that ran in place is deleted once it ended.
            for _ in range(100):
                if not self.installed_files():
                    break
                time.sleep(0.1)
            self.assertEqual(self.installed_files(), [])

    def test_install_registers_every_version_folder_and_uninstall_takes_it_out(self):
        self.tree("2022", "Vendor/2024", "2019")
        with open(os.path.join(self.addins, "2022", "Other.addin"), "wb") as f:
            f.write(b"another add-in")
        before = snapshot(self.addins)
        status, output = self.install()
        # For all users only the folders directly below the root count.
        self.assert_installed(status, output, "2022", *([] if self.all_users else ["Vendor/2024"]))
        self.assert_says(output, "registered")
        self.assertIn("korvane-register", self.log_text())
        if self.own_log_lines:
            # When and which release, as an administrator reads a log (the
            # time to the minute: Wine's %TIME% has no seconds).
            self.assertRegex(self.log_text(), r"\d:\d\d[^\n]* korvane-[a-z-]+ %s: " % re.escape(ARGS.version))
        # Run again, as a repair: the same state.
        os.remove(os.path.join(self.addins, "2022", NAME))
        status, output = self.install()
        self.assert_installed(status, output, "2022", *([] if self.all_users else ["Vendor/2024"]))
        status, output = self.uninstall()
        self.assertEqual(status, 0, output)
        self.assertEqual(snapshot(self.addins), before)
        if self.installs_files:
            self.assert_nothing_installed()

    def test_an_upgrade_leaves_one_product_whose_manifests_name_its_files(self):
        if not self.can_upgrade:
            self.skipTest("no versions")
        self.tree("2023")
        status, output = self.install("old")
        self.assertEqual(status, 0, output)
        status, output = self.install()
        if hasattr(self, "products"):
            self.assertEqual(len(self.products()), 1, self.products())
        self.assert_installed(status, output, "2023")
        status, output = self.uninstall()
        self.assertEqual(status, 0, output)
        self.assertEqual(self.manifests(), {})
        if hasattr(self, "products"):
            self.assertEqual(self.products(), [])

    def entry_values(self):
        """The values of the product's entry in the list of installed programs."""
        if not self.uninstall_key:
            return self.entries()
        key = ("HKLM\\" if self.all_users else "HKCU\\") + UNINSTALL + self.uninstall_key
        status, output = self.wine([WINE, "reg", "query", key])
        return sorted(line.strip() for line in output.splitlines() if "REG_" in line) if status == 0 else []

    def test_a_failed_upgrade_keeps_the_earlier_version_installed_and_working(self):
        if not (self.can_upgrade and self.installs_files):
            self.skipTest("no versions")
        if not self.keeps_earlier_version:
            self.skipTest("not this recipe yet: its failed upgrade takes the earlier installation out")
        self.tree("2021", "2023")
        status, output = self.install("old")
        self.assert_installed(status, output, "2021", "2023", variant="old")
        detects = getattr(self, "detected", lambda version: None)
        self.assertIn(detects(OLD_VERSION), (True, None))
        before = snapshot(self.native_path(self.install_folder())), self.manifests(), self.entry_values()
        # A Revit version since, whose manifest can't be written: the
        # upgrade's registration fails there.
        self.tree("2024/" + NAME)
        status, output = self.install()
        self.assert_code(status, "failure", output)
        shutil.rmtree(os.path.join(self.addins, "2024"))
        self.assertEqual((snapshot(self.native_path(self.install_folder())), self.manifests(), self.entry_values()),
                         before)
        self.assertIn(detects(OLD_VERSION), (True, None))
        self.assertIn("earlier installation is kept", self.log_text())
        self.assertFalse(os.path.exists(self.native_path(self.install_folder() + ".earlier")))
        status, output = self.uninstall()
        self.assertEqual(status, 0, output)
        self.assert_nothing_installed()

    def test_a_reinstall_right_after_an_uninstall_stays_whole(self):
        # A help desk's reinstall, or a superseding deployment: the install
        # line comes as soon as the uninstall line ended.
        if not self.installs_files:
            self.skipTest("installs no files")
        self.tree("2023")
        status, output = self.install()
        self.assert_installed(status, output, "2023")
        folder = self.native_path(self.install_folder())
        installed = snapshot(folder)
        if self.finishes_in_its_line:
            status, output = self.uninstall(detached=True)
            self.assertEqual(status, 0, output)
            # The next installation's files, put there at once, as the
            # fastest reinstall would: nothing the uninstall left to finish
            # touches them.
            for name, data in installed.items():
                os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
                if data is not None:
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(data)
            time.sleep(5)  # what an uninstaller leaves to finish once it ended has done so
            self.assertEqual(snapshot(folder), installed)
            shutil.rmtree(folder)
            status, output = self.install()
            self.assert_installed(status, output, "2023")
            status, output = self.uninstall()
            self.assertEqual(status, 0, output)
            self.assert_nothing_installed()
            return
        # An uninstaller that goes on once its line ended: the next
        # installation itself, its files and its uninstaller under the name
        # the uninstall line gives, once the last one has finished.
        status, output = self.uninstall(detached=True)
        self.assertEqual(status, 0, output)
        status, output = self.install()
        self.assert_installed(status, output, "2023")
        time.sleep(5)
        now = snapshot(folder)
        self.assertEqual(sorted(now), sorted(installed))
        # An engine's record of what it installed differs by the moment.
        for name in installed:
            if not name.endswith(".dat"):
                self.assertEqual(now[name], installed[name], name)
        status, output = self.uninstall()
        self.assertEqual(status, 0, output)
        self.assert_nothing_installed()

    def test_no_revit_lets_the_install_go_on(self):
        status, output = self.install()
        self.assertEqual(status, 0, output)
        self.assert_says(output, "no Revit 2021 to 2026")
        self.assertFalse(os.path.exists(self.addins))
        status, output = self.uninstall()
        self.assertEqual(status, 0, output)

    def start_revit(self, *holding):
        """Revit.exe running, holding the installed file named, if any, as
        it holds an add-in's assembly; returns what stops it again."""
        host = os.path.join(self.drive_c, "Revit", "Revit.exe")
        os.makedirs(os.path.dirname(host), exist_ok=True)
        shutil.copy(ARGS.helper, host)
        ready = os.path.join(self.work, "ready")
        release = os.path.join(self.work, "release")
        if holding:
            command = [WINE, host, "load", self.install_folder() + "\\" + holding[0]]
        else:
            command = [WINE, host, "run"]
        process = self.prefix.start(command + [self.windows_path(ready), self.windows_path(release)])

        def stop():
            open(release, "w").close()
            process.wait(timeout=60)
            os.remove(release)
            if os.path.exists(ready):
                os.remove(ready)
        try:
            for _ in range(600):
                if os.path.exists(ready) or process.poll() is not None:
                    break
                time.sleep(0.05)
            self.assertTrue(os.path.exists(ready), "the host did not start")
        except BaseException:
            stop()
            raise
        return stop

    def test_a_running_host_lets_the_install_go_on_and_says_so(self):
        self.tree("2023")
        stop = self.start_revit()
        try:
            status, output = self.install()
            self.assert_installed(status, output, "2023")
            self.assert_says(output, "Restart Revit")
            status, output = self.uninstall()
            self.assertEqual(status, 0, output)
            self.assert_says(output, "Restart Revit")
            self.assertEqual(self.manifests(), {})
        finally:
            stop()

    def test_revit_holding_an_assembly_stops_upgrade_and_uninstall_before_anything_changes(self):
        if not self.installs_files:
            self.skipTest("installs no files")
        self.tree("2023")
        variant = "old" if self.can_upgrade else "current"
        status, output = self.install(variant)
        self.assert_installed(status, output, "2023", variant=variant)
        before = snapshot(self.native_path(self.install_folder())), self.manifests()
        stop = self.start_revit("Kestrun2023.dll")
        try:
            for action, ends in ((self.install, "install_ends"), (self.uninstall, "uninstall_ends")):
                with self.subTest(action=action.__name__):
                    status, output = action()
                    if self.replaces_held_files_at_restart:
                        self.assert_code(status, "success", output, ends)
                        continue
                    self.assert_code(status, "retry", output, ends)
                    self.assertEqual((snapshot(self.native_path(self.install_folder())), self.manifests()), before)
                    self.assertIn("is in use", self.log_text())
        finally:
            stop()
        status, output = self.uninstall()
        self.assertEqual(status, 0, output)
        if self.replaces_held_files_at_restart:
            # Windows replaces the held file at the next restart with the
            # new one it put beside it (msiXXXX.tmp), then removes both;
            # Wine's msiexec leaves them, schedules nothing and ends with 0.
            left = [name for name in self.installed_files() if not re.fullmatch(r"msi[0-9a-f]+\.tmp", name)]
            self.assertIn(left, ([], ["Kestrun2023.dll"]))
            shutil.rmtree(self.native_path(self.install_folder()), ignore_errors=True)
        self.assert_nothing_installed()

    def test_a_manifest_that_cannot_be_written_fails_the_install_and_leaves_nothing(self):
        self.tree("2021", "2023/" + NAME)
        status, output = self.install()
        self.assert_code(status, "failure", output)
        # A silent installer says it in its log.
        self.assertIn("could not be registered (exit code -1)", output if self.says else self.log_text())
        self.assertTrue(os.path.isdir(os.path.join(self.addins, "2023", NAME)))
        self.assert_nothing_installed()
        shutil.rmtree(os.path.join(self.addins, "2023", NAME))
        if not self.installs_files:
            self.uninstall()

    def test_a_package_missing_a_file_changes_nothing(self):
        self.tree("2022")
        if self.builds_package:
            # The engine refuses to build it: there is nothing to install.
            self.assertFalse(self.built["missing"])
            return
        if not self.installs_files:
            # The scripts register from the share: a share without an
            # assembly registers nothing, and says so where it is read.
            status, output = self.install("missing")
            self.assert_code(status, "failure", output)
            self.assertIn("Kestrun2024.dll is missing", output)
            self.assertEqual(self.manifests(), {})
            if "logon" in self.row.log:
                self.assertIn("Kestrun2024.dll is missing", self.log_text())
            return
        status, output = self.install()
        self.assert_installed(status, output, "2022")
        before = snapshot(self.native_path(self.install_folder())), self.manifests()
        status, output = self.install("missing")
        self.assert_code(status, "failure", output)
        self.assertEqual((snapshot(self.native_path(self.install_folder())), self.manifests()), before)
        self.assertIn("lacks Kestrun2024.dll", self.log_text())
        status, output = self.uninstall()
        self.assertEqual(status, 0, output)
        self.assert_nothing_installed()

    def test_a_helper_that_cannot_be_started_fails_the_install_and_the_uninstall_finishes(self):
        self.tree("2022")
        status, output = self.install("broken")
        self.assert_code(status, "failure", output)
        self.assert_nothing_installed()
        # Whatever the failed installation left, its uninstallation finishes.
        if os.path.exists(self.native_path(self.install_folder())):
            status, output = self.uninstall()
            self.assertEqual(status, 1603 if self.removal_needs_helper else 0, output)

    def test_an_uninstall_without_its_helper_finishes_and_says_what_stays(self):
        self.tree("2022")
        status, output = self.install()
        self.assert_installed(status, output, "2022")
        os.remove(os.path.join(self.native_path(self.install_folder()), "korvane-unregister.exe"))
        status, output = self.uninstall()
        if self.removal_needs_helper:
            self.assertEqual(status, 1603, output)
            self.assert_says(output, "is missing")
        elif self.uninstalls_from_package:
            self.assertEqual(status, 0, output)
            self.assertEqual(self.manifests(), {})
            return
        else:
            self.assertEqual(status, 0, output)
            self.assert_says(output, "by hand")
        self.assertEqual(list(self.manifests()), [os.path.join("2022", NAME)])

    def test_files_removed_by_the_user_do_not_block_the_uninstall(self):
        if not self.survives_removed_files:
            self.skipTest("its uninstaller is one of the files the user removed")
        self.tree("2022")
        status, output = self.install()
        self.assert_installed(status, output, "2022")
        shutil.rmtree(self.native_path(self.install_folder()))
        status, output = self.uninstall()
        self.assertEqual(status, 0, output)
        if self.uninstalls_from_package:
            self.assertEqual(self.manifests(), {})
        else:
            self.assert_says(output, "by hand")


class ForAllUsers:
    """A per-machine install takes out every user's own copy."""

    def test_a_32_bit_caller_uninstalls_with_the_catalogues_line(self):
        # A 32-bit deployment agent has %ProgramFiles% of the 32-bit view.
        self.tree("2023")
        status, output = self.install()
        self.assert_installed(status, output, "2023")
        # The line as the agent's 32-bit cmd runs it, %VARIABLES% as it has them.
        line = os.path.join(self.work, "line32.cmd")
        with open(line, "w", newline="\r\n") as f:
            f.write("@%s\n" % self.row.uninstall)
        status, output = self.wine([WINE, "C:\\windows\\syswow64\\cmd.exe", "/c", self.windows_path(line)],
                                   cwd=self.uninstall_folder())
        self.assertEqual(status, 0, output)
        self.assertEqual(self.manifests(), {})

    def test_the_first_install_on_a_fresh_windows_without_its_logs_folder_works(self):
        # A fresh Windows has no %SystemRoot%\\Logs\\Software yet.
        logs = os.path.join(self.prefix.drive_c, "windows", "logs")
        names = {n.lower(): n for n in os.listdir(os.path.dirname(logs))}
        if "logs" in names:
            shutil.rmtree(os.path.join(os.path.dirname(logs), names["logs"]))
        self.tree("2023")
        status, output = self.install()
        self.assert_installed(status, output, "2023")
        self.assertIn("korvane-register", self.log_text())
        status, output = self.uninstall()
        self.assertEqual(status, 0, output)
        self.assertEqual(self.manifests(), {})

    def test_a_profile_the_programs_cannot_reach_never_fails_the_machines_install_or_uninstall(self):
        # A profile whose folder no program that isn't long-path aware can
        # open: what it holds can't be told.
        profile = "C:\\" + "p" * 270
        key = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-9-9-9-1001"
        self.reg("add", key, "/v", "ProfileImagePath", "/d", profile, "/f")
        try:
            self.tree("2023")
            status, output = self.install()
            self.assert_installed(status, output, "2023")
            named = "failed %s\\AppData" % profile
            self.assertIn(named, self.log_text())
            logged = self.log_text().count(named)
            # The check can't tell whether a copy there hides the machine's.
            self.assertFalse(self.detected(), "a profile that can't be looked into")
            status, output = self.uninstall()
            self.assertEqual(status, 0, output)
            self.assertEqual(self.manifests(), {})
            self.assertGreater(self.log_text().count(named), logged)
        finally:
            self.reg("delete", key, "/f")

    def test_a_users_own_copy_goes_when_installed_for_all_users_and_at_uninstall(self):
        self.tree("2023")
        os.makedirs(os.path.join(self.user_addins, "2023"))
        status, output = self.wine([WINE, os.path.join(self.work, "files", "korvane-register.exe")])
        self.assertEqual(status, 0, output)
        self.assertEqual(len(self.manifests(self.user_addins)), 1)
        status, output = self.install()
        self.assert_installed(status, output, "2023")
        self.assertEqual(self.manifests(self.user_addins), {})
        # The same release registered by the user afterwards gives way to
        # the machine's; another release is the user's own copy, which goes
        # at uninstall.
        status, output = self.wine([WINE, os.path.join(self.work, "files", "korvane-register.exe")])
        self.assertEqual(self.manifests(self.user_addins), {}, output)
        status, output = self.wine([WINE, os.path.join(self.shipped["old"], "korvane-register.exe")])
        self.assertEqual(len(self.manifests(self.user_addins)), 1, output)
        status, output = self.uninstall()
        self.assertEqual(status, 0, output)
        self.assertEqual(self.manifests(), {})
        self.assertEqual(self.manifests(self.user_addins), {})


class Detection:
    """The detection script of the deploy table says installed exactly when
    Revit will load the add-in, or no Revit is there and the files are."""
    REVIT_2025 = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KorvaneTest Revit 2025"

    def detected(self, version=None, detection=None):
        """What the row's detection script (or `detection`, a .ps1 of the
        table) says, with the package's version or `version`."""
        detection = detection or self.row.detection
        with open(os.path.join(RECIPES, detection[:-len(".ps1")] + ".vbs"), encoding="utf-8") as f:
            script = f.read()
        if version:
            script = script.replace('Const Version = "%s"' % ARGS.version, 'Const Version = "%s"' % version)
        path = os.path.join(self.work, "detect.vbs")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(script)
        status, output = self.wine([WINE, "cscript", "//nologo", self.windows_path(path)])
        self.assertEqual(status, 0, output)
        return "Korvane add-in installed" in output

    def test_a_superseding_release_is_not_installed_until_it_is_and_an_older_one_never_downgrades_it(self):
        if not (self.can_upgrade and self.installs_files):
            self.skipTest("no versions")
        self.tree("2023")
        status, output = self.install("old")
        self.assert_installed(status, output, "2023", variant="old")
        self.assertTrue(self.detected(OLD_VERSION), "release one, installed")
        # The next release: other assemblies beside the same programs.
        self.assertFalse(self.detected(), "the next release, before it is installed")
        status, output = self.install()
        self.assert_installed(status, output, "2023")
        self.assertTrue(self.detected(), "the next release, installed")
        self.assertTrue(self.detected(OLD_VERSION), "release one's detection over the next: nothing to install")
        status, output = self.uninstall()
        self.assertEqual(status, 0, output)
        self.assertFalse(self.detected(OLD_VERSION), "uninstalled")

    def test_detection_agrees_with_the_install(self):
        self.assertFalse(self.detected(), "nothing installed yet")
        self.tree("2023")
        self.assertFalse(self.detected(), "Revit, nothing installed yet")
        status, output = self.install()
        self.assert_installed(status, output, "2023")
        self.assertTrue(self.detected(), "installed with Revit")
        manifest = os.path.join(self.addins, "2023", NAME)
        with open(manifest, "rb") as f:
            kept = f.read()
        os.remove(manifest)
        self.assertFalse(self.detected(), "a manifest removed")
        with open(manifest, "wb") as f:
            f.write(kept)
        self.assertFalse(self.detected(version="99.0"), "an older version than the package's")
        # A Revit installed since, never started: the tool installs again.
        revit = os.path.join(self.drive_c, "Revit 2025")
        os.makedirs(revit, exist_ok=True)
        shutil.copy(ARGS.helper, os.path.join(revit, "Revit.exe"))
        add = ["add", "HKLM\\" + self.REVIT_2025, "/f", "/v"]
        self.reg(*add, "DisplayName", "/d", "Revit 2025")
        self.reg(*add, "InstallLocation", "/d", "C:\\Revit 2025")
        try:
            self.assertFalse(self.detected(), "a new Revit version")
            status, output = self.install()
            self.assert_installed(status, output, "2023", "2025")
            self.assertTrue(self.detected(), "installed again")
        finally:
            self.reg("delete", "HKLM\\" + self.REVIT_2025, "/f")
        shutil.rmtree(os.path.dirname(os.path.dirname(self.addins)))
        self.assertTrue(self.detected(), "no Revit: nothing to register, the files in place")
        status, output = self.uninstall()
        self.assertEqual(status, 0, output)
        self.assertFalse(self.detected(), "uninstalled")


class BothAssignments:
    """A device with a per-machine assignment (this recipe) and a per-user
    one (NSIS per user) of the same release: whatever the order, one copy
    per version stays, and both detections say installed."""

    def test_a_per_user_and_a_per_machine_assignment_agree_in_either_order(self):
        user_setup = os.path.join(self.work, "per-user", "korvane-setup.exe")
        os.makedirs(os.path.dirname(user_setup), exist_ok=True)
        subprocess.run(["makensis", "-V1", "-DKORVANE_FILES=" + self.shipped["current"],
                        "-DVERSION=" + ARGS.version, "-DOUTFILE=" + user_setup,
                        os.path.join(RECIPES, "nsis", "korvane.nsi")], check=True, stdout=subprocess.DEVNULL)
        per_user = deploy.row("NSIS", "per user")

        def assign(which):
            if which == "machine":
                return self.install()
            return self.run_line(per_user.install, os.path.dirname(user_setup))

        for order in (("user", "machine"), ("machine", "user")):
            with self.subTest(order=order):
                self.tree("2023")
                os.makedirs(os.path.join(self.user_addins, "2023"), exist_ok=True)
                for which in order * 2:
                    status, output = assign(which)
                    self.assertEqual(status, 0, "%s: %s" % (which, output))
                self.assertEqual(list(self.manifests()), [os.path.join("2023", NAME)])
                self.assertEqual(self.manifests(self.user_addins), {})
                self.assertTrue(self.detected(), "the machine's detection")
                self.assertTrue(self.detected(detection=per_user.detection), "the user's detection")
                # The logon script of a per-user setup, on this device.
                logon = deploy.row("VBScript logon script", "per user")
                status, output = self.run_line(logon.install, self.stage_logon())
                self.assertEqual(status, 0, output)
                self.assertEqual(self.manifests(self.user_addins), {})
                self.assertIn("covered", self.log_text(logon))
                status, output = self.run_line(per_user.uninstall, self.work)
                self.assertEqual(status, 0, output)
                status, output = self.uninstall()
                self.assertEqual(status, 0, output)
                self.assertEqual(self.manifests(), {})

    def stage_logon(self):
        """The package's files on a share, where a logon script runs them."""
        share = os.path.join(self.drive_c, "Share")
        shutil.rmtree(share, ignore_errors=True)
        shutil.copytree(self.shipped["current"], share)
        return share


class CmdErrorLevel:
    """An environment variable named ERRORLEVEL must not turn a failure into
    success."""

    def test_a_variable_named_errorlevel_changes_no_outcome(self):
        for code in ("0", "-4"):
            with self.subTest(ERRORLEVEL=code):
                self.tree("2021", "2023/" + NAME)
                status, output = self.install(ERRORLEVEL=code)
                self.assertEqual(status, 1603, output)
                self.assertNotIn("is registered", output)
                shutil.rmtree(os.path.join(self.addins, "2023", NAME))
                status, output = self.install(ERRORLEVEL=code)
                self.assert_installed(status, output, "2021", "2023")
                status, output = self.uninstall(ERRORLEVEL=code)
                self.assertEqual(status, 0, output)
                self.assertEqual(self.manifests(), {})


class NsisUninstaller:
    def test_the_quiet_uninstall_string_is_waited_for_and_tells_the_outcome(self):
        """A tool that runs the product's own quiet uninstall line gets the
        uninstaller's code once it is done, not 0 at once."""
        self.tree("2023")
        status, output = self.install()
        self.assert_installed(status, output, "2023")
        key = ("HKLM\\" if self.all_users else "HKCU\\") + UNINSTALL + self.uninstall_key
        status, output = self.wine([WINE, "reg", "query", key, "/v", "QuietUninstallString"])
        self.assertEqual(status, 0, output)
        line = output.split("REG_SZ", 1)[1].strip().splitlines()[0].strip()
        stop = self.start_revit("Kestrun2023.dll")
        try:
            status, output = self.run_line(line, self.work)
            self.assert_code(status, "retry", output, "uninstall_ends")
        finally:
            stop()
        status, output = self.run_line(line, self.work)
        self.assertEqual(status, 0, output)
        self.assert_nothing_installed()


class NsisInstaller(NsisUninstaller, Detection, Scenarios, Nsis, unittest.TestCase):
    scope = "per user"
    says = False  # a silent NSIS installer shows nothing


class InnoSetupInstaller(Detection, Scenarios, Inno, unittest.TestCase):
    scope = "per user"
    says = False  # a very silent Inno Setup installer shows nothing


class MsiPackage(Detection, Scenarios, Msi, unittest.TestCase):
    scope = "per user"  # msiexec passes the wrapper's output through

    def test_msiexecs_own_log_names_the_programs_log(self):
        log = os.path.join(self.work, "msiexec.log")
        status, output = self.run_line(self.row.install + ' /l*v "%s"' % self.windows_path(log),
                                       self.package("current"))
        self.assertEqual(status, 0, output)
        with open(log, "rb") as f:
            text = f.read()
        text = text.decode("utf-16" if text.startswith(b"\xff\xfe") else "latin-1", "replace")
        self.assertIn(self.expand(self.row.log), text)
        self.uninstall()


class NsisInstallerForAllUsers(NsisUninstaller, ForAllUsers, Detection, Scenarios, Nsis, unittest.TestCase):
    scope = "all users"
    all_users = True
    says = False


class InnoSetupInstallerForAllUsers(ForAllUsers, Detection, Scenarios, Inno, unittest.TestCase):
    scope = "all users"
    all_users = True
    says = False


class MsiPackageForAllUsers(ForAllUsers, Detection, Scenarios, Msi, unittest.TestCase):
    scope = "all users"
    all_users = True


class CmdScripts(CmdErrorLevel, Scenarios, Cmd, unittest.TestCase):
    can_upgrade = False


class VbLogonScript(Scenarios, VbScript, unittest.TestCase):
    can_upgrade = False

    def test_unknown_arguments_are_refused_with_the_usage(self):
        folder = self.package("current")
        self.tree("2022")
        for args in ("/remov", "/remove x", "remove"):
            with self.subTest(args=args):
                status, output = self.run_line(self.row.install + " " + args, folder)
                self.assertEqual(status, 1603, output)
                self.assertIn("usage:", output)
                self.assertEqual(self.manifests(), {})


class MachineCmdScripts(BothAssignments, ForAllUsers, Detection, CmdErrorLevel, Scenarios, MachineCmd,
                        unittest.TestCase):

    def test_a_folder_planted_at_a_log_name_in_the_temporary_folder_changes_nothing(self):
        # Any user may write to the temporary folder; the machine's log is
        # where only administrators write.
        planted = [self.native_path(self.expand("%TEMP%\\" + name))
                   for name in ("korvane-cmd.log", "korvane-setup.log")]
        for folder in planted:
            os.makedirs(folder)
        try:
            self.tree("2023")
            status, output = self.install()
            self.assert_installed(status, output, "2023")
            status, output = self.uninstall()
            self.assertEqual(status, 0, output)
            self.assert_nothing_installed()
        finally:
            for folder in planted:
                os.rmdir(folder)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--built", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--iscc", required=True, help="the Inno Setup compiler, ISCC.exe")
    parser.add_argument("--version", required=True, help="the project's version, which the installers carry")
    ARGS, rest = parser.parse_known_args()
    ARGS.built = os.path.abspath(ARGS.built)
    ARGS.helper = os.path.abspath(ARGS.helper)
    ARGS.iscc = os.path.abspath(ARGS.iscc)
    if not os.path.exists(ARGS.iscc):
        sys.exit("no Inno Setup compiler at %s: bash scripts/install-deps.sh installs it" % ARGS.iscc)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
