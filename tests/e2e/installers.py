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
import unittest

from harness import NAME, WINE64 as WINE, Prefix, parsed_values, setup_manifest, snapshot

ARGS = None
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RECIPES = os.path.join(SOURCE, "installers")
REVIT_VERSIONS = range(2021, 2027)
OLD_VERSION = "0.9.0"


def stage(folder, broken=False):
    """The files a vendor ships: both programs, the wrappers and the scripts,
    an assembly for each Revit version and the icon. `broken` programs can't
    be started, as when an antivirus or AppLocker blocks them."""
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
            f.write(b"MZ the add-in for Revit %d" % version)
    with open(os.path.join(folder, "export.png"), "wb") as f:
        f.write(b"\x89PNG the button")
    return folder


class Recipe:
    """One installer recipe in a prefix of its own. Subclasses build each
    variant (the current version, an older one, one whose programs can't be
    started), install and uninstall; each returns (status, output)."""
    all_users = False
    can_upgrade = True
    removal_needs_helper = False  # a removal without its program fails instead of finishing
    rolls_back_late_failures = False  # Wine's msiexec removes the files after a failure past InstallFinalize
    removes_old_product_last = False  # Wine's msiexec runs RemoveExistingProducts after the new registration
    survives_removed_files = True  # whether its uninstaller lives outside the installed files

    @classmethod
    def boot(cls, work):
        cls.work = work
        cls.prefix = Prefix(os.path.join(work, "prefix"))
        cls.prepare()
        cls.user = os.path.basename(os.path.dirname(os.path.dirname(cls.prefix.app_data)))
        cls.drive_c = cls.prefix.drive_c
        top = os.path.join(cls.drive_c, "ProgramData") if cls.all_users else cls.prefix.app_data
        cls.addins = os.path.join(top, "Autodesk", "Revit", "Addins")
        good = stage(os.path.join(work, "files"))
        for variant, files, version in (("current", good, ARGS.version), ("old", good, OLD_VERSION),
                                        ("broken", stage(os.path.join(work, "broken files"), True), ARGS.version)):
            out = os.path.join(work, variant)
            os.mkdir(out)
            cls.build(files, out, version)

    @classmethod
    def prepare(cls):
        pass

    @classmethod
    def wine(cls, command, **env):
        done = subprocess.run(command, env=cls.prefix.env(**env), cwd=cls.work, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=300)
        return done.returncode, done.stdout.decode("utf-8", "replace")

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
    survives_removed_files = False  # the uninstaller is one of the installed files

    @classmethod
    def build(cls, files, out, version):
        subprocess.run(["makensis", "-V2", "-DKORVANE_FILES=" + files, "-DVERSION=" + version,
                        "-DOUTFILE=" + os.path.join(out, "korvane-setup.exe")] +
                       (["-DALLUSERS"] if cls.all_users else []) +
                       [os.path.join(RECIPES, "nsis", "korvane.nsi")], check=True)

    def install(self, variant="current"):
        return self.wine([WINE, os.path.join(self.work, variant, "korvane-setup.exe"), "/S"])

    def uninstall(self):
        # _?= runs the uninstaller in place, so that it is waited for. NSIS
        # takes it only last on the command line and unquoted, blanks and
        # all, as a deployment tool writes it: Wine would quote it if it came
        # as an argument, so a Windows program starts it with that line.
        folder = self.install_folder()
        line = os.path.join(self.work, "uninstall-line.txt")
        with open(line, "w", encoding="utf-8") as f:
            f.write('"%s\\uninstall.exe" /S _?=%s' % (folder, folder))
        return self.wine([WINE, ARGS.helper, "spawn", self.windows_path(line)])


class Msi(Recipe):
    @classmethod
    def build(cls, files, out, version):
        source = "korvane-allusers.wxs" if cls.all_users else "korvane.wxs"
        subprocess.run(["wixl", "-a", "x64", "-D", "KorvaneFiles=.", "-D", "Version=" + version,
                        "-o", os.path.join(out, "korvane.msi"), os.path.join(RECIPES, "msi", source)],
                       cwd=files, check=True, stderr=subprocess.DEVNULL)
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

    def msiexec(self, verb, variant):
        return self.wine([WINE, "msiexec", verb,
                          self.windows_path(os.path.join(self.work, variant, "korvane.msi")), "/qn"])

    def install(self, variant="current"):
        return self.msiexec("/i", variant)

    def uninstall(self):
        return self.msiexec("/x", "current")

    def products(self):
        key = ("HKLM\\Software\\Classes\\Installer\\Products" if self.all_users
               else "HKCU\\Software\\Microsoft\\Installer\\Products")
        status, output = self.wine([WINE, "reg", "query", key])
        return [line for line in output.splitlines() if "\\Products\\" in line]


class Inno(Recipe):
    survives_removed_files = False  # the uninstaller is one of the installed files

    @classmethod
    def prepare(cls):
        # Setup creates a window even when silent: give Wine a graphics
        # driver that needs no display, before any program of the prefix runs.
        cls.wine([WINE, "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d", "null", "/f"])
        cls.prefix.stop_server()

    @classmethod
    def build(cls, files, out, version):
        # The compiler is a 32-bit Windows program: Debian's wine32 runs it.
        status, output = cls.wine(["wine", ARGS.iscc, "/Q", "/DKorvaneFiles=" + cls.windows_path(files),
                                   "/DVersion=" + version, "/O" + cls.windows_path(out)] +
                                  (["/DAllUsers"] if cls.all_users else []) +
                                  [cls.windows_path(os.path.join(RECIPES, "inno", "korvane.iss"))])
        assert status == 0, output

    def install(self, variant="current"):
        return self.wine(["wine", os.path.join(self.work, variant, "korvane-setup.exe"),
                          "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"])

    def uninstall(self):
        # Inno numbers its uninstallers; the newest is this installation's.
        folder = self.native_path(self.install_folder())
        found = sorted((os.path.getmtime(os.path.join(folder, n)), n) for n in os.listdir(folder)
                       if n.startswith("unins") and n.endswith(".exe"))
        return self.wine(["wine", os.path.join(folder, found[-1][1]), "/VERYSILENT", "/SUPPRESSMSGBOXES"])


class Script(Recipe):
    """The scripts for deployment tools and logon scripts: beside the
    programs, as an administrator puts them on a share."""
    survives_removed_files = False  # the scripts are the installed files

    @classmethod
    def build(cls, files, out, version):
        shutil.copytree(files, os.path.join(out, "Korvane"))

    def share(self, variant):
        """The variant's files at C:\\Korvane, where the scripts run from."""
        folder = os.path.join(self.drive_c, "Korvane")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(os.path.join(self.work, variant, "Korvane"), folder)

    @classmethod
    def install_folder(cls):
        return "C:\\Korvane"


class Cmd(Script):
    def install(self, variant="current", **env):
        self.share(variant)
        return self.wine([WINE, "cmd", "/c", "C:\\Korvane\\korvane-register.cmd"], **env)

    def uninstall(self, **env):
        return self.wine([WINE, "cmd", "/c", "C:\\Korvane\\korvane-unregister.cmd"], **env)


class VbScript(Script):
    def install(self, variant="current"):
        self.share(variant)
        return self.wine([WINE, "cscript", "//nologo", "C:\\Korvane\\korvane-logon.vbs"])

    def uninstall(self):
        return self.wine([WINE, "cscript", "//nologo", "C:\\Korvane\\korvane-logon.vbs", "/remove"])


class MachineCmd(Script):
    """The pair for deployment tools that run as SYSTEM: from the package's
    folder into Program Files, for all users."""
    all_users = True
    survives_removed_files = True  # the scripts stay in the package's folder

    @classmethod
    def install_folder(cls):
        return "C:\\Program Files\\Korvane"

    def install(self, variant="current", **env):
        self.share(variant)
        return self.wine([WINE, "cmd", "/c", "C:\\Korvane\\korvane-machine-install.cmd"], **env)

    def uninstall(self, **env):
        return self.wine([WINE, "cmd", "/c", "C:\\Korvane\\korvane-machine-uninstall.cmd"], **env)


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
        shutil.rmtree(os.path.dirname(os.path.dirname(self.addins)), ignore_errors=True)

    def tree(self, *folders):
        for f in folders:
            os.makedirs(os.path.join(self.addins, *f.split("/")), exist_ok=True)

    def manifests(self):
        return {path: data for path, data in snapshot(self.addins).items()
                if os.path.basename(path) == NAME and data is not None}

    def assert_says(self, output, words):
        if self.says:
            self.assertIn(words, output)

    def assert_files_named_exist(self):
        """Every manifest names an assembly and an icon that are there."""
        for path, data in self.manifests().items():
            assembly, icon = parsed_values(data)[:2]
            for named in (assembly, icon):
                self.assertTrue(os.path.isfile(self.native_path(named)), "%s names %s" % (path, named))

    def assert_installed(self, status, output, *folders):
        self.assertEqual(status, 0, output)
        self.assertEqual(sorted(self.manifests()), sorted(os.path.join(*f.split("/"), NAME) for f in folders))
        for folder in folders:
            version = int(folder[-4:])
            self.assertEqual(self.manifests()[os.path.join(*folder.split("/"), NAME)],
                             setup_manifest(self.install_folder(), version))
        self.assert_files_named_exist()

    def test_install_registers_every_version_folder_and_uninstall_takes_it_out(self):
        self.tree("2022", "Vendor/2024", "2019")
        with open(os.path.join(self.addins, "2022", "Other.addin"), "wb") as f:
            f.write(b"another add-in")
        before = snapshot(self.addins)
        status, output = self.install()
        # For all users only the folders directly below the root count.
        self.assert_installed(status, output, "2022", *([] if self.all_users else ["Vendor/2024"]))
        self.assert_says(output, "registered")
        status, output = self.uninstall()
        self.assertEqual(status, 0, output)
        self.assertEqual(snapshot(self.addins), before)

    def test_an_upgrade_leaves_one_product_whose_manifests_name_its_files(self):
        if not self.can_upgrade:
            self.skipTest("no versions")
        self.tree("2023")
        status, output = self.install("old")
        self.assertEqual(status, 0, output)
        status, output = self.install()
        if hasattr(self, "products"):
            self.assertEqual(len(self.products()), 1, self.products())
        if self.removes_old_product_last:
            # Wine removes the old product after the new one registered: its
            # removal takes the manifests; the next registration puts them back.
            self.assertEqual(status, 0, output)
            self.assertEqual(self.manifests(), {})
            status, output = self.install()
        self.assert_installed(status, output, "2023")
        status, output = self.uninstall()
        self.assertEqual(status, 0, output)
        self.assertEqual(self.manifests(), {})
        if hasattr(self, "products"):
            self.assertEqual(self.products(), [])

    def test_no_revit_lets_the_install_go_on(self):
        status, output = self.install()
        self.assertEqual(status, 0, output)
        self.assert_says(output, "no Revit 2021 to 2026")
        self.assertFalse(os.path.exists(self.addins))
        status, output = self.uninstall()
        self.assertEqual(status, 0, output)

    def test_a_running_host_lets_the_install_go_on_and_says_so(self):
        self.tree("2023")
        host = os.path.join(self.drive_c, "Revit", "Revit.exe")
        os.makedirs(os.path.dirname(host), exist_ok=True)
        shutil.copy(ARGS.helper, host)
        ready = os.path.join(self.work, "ready")
        release = os.path.join(self.work, "release")
        process = self.prefix.start([WINE, host, "run", self.windows_path(ready), self.windows_path(release)])
        try:
            for _ in range(600):
                if os.path.exists(ready):
                    break
                time.sleep(0.05)
            self.assertTrue(os.path.exists(ready), "the host did not start")
            status, output = self.install()
            self.assert_installed(status, output, "2023")
            self.assert_says(output, "Restart Revit")
            status, output = self.uninstall()
            self.assertEqual(status, 0, output)
            self.assert_says(output, "Restart Revit")
            self.assertEqual(self.manifests(), {})
        finally:
            open(release, "w").close()
            process.wait(timeout=60)
            os.remove(release)
            os.remove(ready)

    def test_a_manifest_that_cannot_be_written_fails_the_install(self):
        self.tree("2021", "2023/" + NAME)
        status, output = self.install()
        self.assertNotEqual(status, 0, output)
        self.assert_says(output, "could not be registered (exit code -1)")
        self.assertTrue(os.path.isdir(os.path.join(self.addins, "2023", NAME)))
        # No manifest names a file the failed installation took away again.
        if not self.rolls_back_late_failures:
            self.assert_files_named_exist()
        shutil.rmtree(os.path.join(self.addins, "2023", NAME))
        self.uninstall()

    def test_a_helper_that_cannot_be_started_fails_the_install_and_the_uninstall_finishes(self):
        self.tree("2022")
        status, output = self.install("broken")
        self.assertNotEqual(status, 0, output)
        self.assertEqual(self.manifests(), {})
        # Whatever the failed installation left, its uninstallation finishes.
        if os.path.exists(self.native_path(self.install_folder())):
            status, output = self.uninstall()
            self.assertEqual(status, 1 if self.removal_needs_helper else 0, output)

    def test_an_uninstall_without_its_helper_finishes_and_says_what_stays(self):
        self.tree("2022")
        status, output = self.install()
        self.assert_installed(status, output, "2022")
        os.remove(os.path.join(self.native_path(self.install_folder()), "korvane-unregister.exe"))
        status, output = self.uninstall()
        if self.removal_needs_helper:
            self.assertEqual(status, 1, output)
            self.assert_says(output, "is missing")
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
        self.assert_says(output, "by hand")


class CmdErrorLevel:
    """An environment variable named ERRORLEVEL must not turn a failure into
    success."""

    def test_a_variable_named_errorlevel_changes_no_outcome(self):
        for code in ("0", "-4"):
            with self.subTest(ERRORLEVEL=code):
                self.tree("2021", "2023/" + NAME)
                status, output = self.install(ERRORLEVEL=code)
                self.assertNotEqual(status, 0, output)
                self.assertNotIn("is registered", output)
                shutil.rmtree(os.path.join(self.addins, "2023", NAME))
                status, output = self.install(ERRORLEVEL=code)
                self.assert_installed(status, output, "2021", "2023")
                status, output = self.uninstall(ERRORLEVEL=code)
                self.assertEqual(status, 0, output)
                self.assertEqual(self.manifests(), {})


class NsisInstaller(Scenarios, Nsis, unittest.TestCase):
    says = False  # a silent NSIS installer shows nothing


class InnoSetupInstaller(Scenarios, Inno, unittest.TestCase):
    says = False  # a very silent Inno Setup installer shows nothing


class MsiPackage(Scenarios, Msi, unittest.TestCase):
    # msiexec passes the wrapper's output through. Windows keeps the files
    # when an action after InstallFinalize fails; Wine rolls them back.
    rolls_back_late_failures = True
    # Windows removes the older product at RemoveExistingProducts (1401),
    # before the new one registers; Wine removes it after.
    removes_old_product_last = True


class NsisInstallerForAllUsers(Scenarios, Nsis, unittest.TestCase):
    all_users = True
    says = False


class InnoSetupInstallerForAllUsers(Scenarios, Inno, unittest.TestCase):
    all_users = True
    says = False


class MsiPackageForAllUsers(Scenarios, Msi, unittest.TestCase):
    all_users = True
    # The registration is a deferred action: a failure takes the files away
    # on Windows too, and wixl builds no rollback action for the manifests.
    rolls_back_late_failures = True


class CmdScripts(CmdErrorLevel, Scenarios, Cmd, unittest.TestCase):
    can_upgrade = False


class VbLogonScript(Scenarios, VbScript, unittest.TestCase):
    can_upgrade = False
    removal_needs_helper = True  # a logon script has no product to remove: it fails

    def test_unknown_arguments_are_refused_with_the_usage(self):
        self.share("current")
        self.tree("2022")
        for args in (["/remov"], ["/remove", "x"], ["remove"]):
            with self.subTest(args=args):
                status, output = self.wine([WINE, "cscript", "//nologo", "C:\\Korvane\\korvane-logon.vbs"] + args)
                self.assertEqual(status, 1, output)
                self.assertIn("usage:", output)
                self.assertEqual(self.manifests(), {})


class MachineCmdScripts(CmdErrorLevel, Scenarios, MachineCmd, unittest.TestCase):
    can_upgrade = False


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
