#!/usr/bin/env python3
"""Runs the real program as a caller does and checks every manifest it leaves.

  e2e.py --program build/native/korvane-register --unregister build/native/korvane-unregister
  e2e.py --windows --program korvane-register.exe --unregister korvane-unregister.exe \
         --helper test_helper.exe

Natively the user's application data is $APPDATA, and that of all users
$PROGRAMDATA and $PROGRAMFILES; under Wine they are the prefix's own folders,
C:\\users\\<user>\\AppData\\Roaming, C:\\ProgramData and C:\\Program Files.
"""
import argparse
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import (NAME, STATUS, WINE64, Prefix, checked, run_captured, parsed_values, read_manifest, setup_manifest,
                     snapshot, test_user)

ARGS = None
PREFIX = None  # the Wine prefix of these tests


def install(folder, suffix):
    """Copies both programs into `folder`, with an assembly for each Revit
    version beside them, as an installer does; returns the registration's
    path."""
    os.makedirs(folder, exist_ok=True)
    for program in (ARGS.program, ARGS.unregister):
        shutil.copy(program, os.path.join(folder, os.path.basename(program)))
    for year in range(2021, 2028):
        with open(os.path.join(folder, "Kestrun%d.dll" % year), "wb") as f:
            f.write(b"MZ")
    return os.path.join(folder, "korvane-register" + suffix)


class Machine:
    """Where the program runs: paths as it sees them, and how it is started."""

    def __init__(self, work):
        self.work = work

    def start(self, exe, args):
        return subprocess.Popen(self.command(exe, args), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=self.env(), cwd=self.work)

    def run(self, exe, args, user=None, cwd=None):
        command = self.command(exe, args)
        if user:
            command = ["runuser", "-u", user, "--"] + command
        done = run_captured(command, env=self.env(), cwd=cwd or self.work, timeout=120)
        return checked(done, " ".join(command)), done.stdout


class Native(Machine):
    windows = False

    def __init__(self, work):
        super().__init__(work)
        self.app_data = os.path.join(work, "home", "AppData", "Roaming")
        self.all_users = os.path.join(work, "ProgramData")
        self.program_files = os.path.join(work, "Program Files")
        for folder in (self.app_data, self.all_users, self.program_files):
            os.makedirs(folder)

    def env(self):
        return dict(os.environ, APPDATA=self.app_data, PROGRAMDATA=self.all_users,
                    PROGRAMFILES=self.program_files, KORVANE_REGISTRY=os.path.join(self.work, "registry"))

    def set_registry(self, key, name, value):
        """A REG_SZ value below HKLM, in the stand-in."""
        folder = os.path.join(self.work, "registry", *key.split("\\"))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(value)

    def clear_registry(self):
        shutil.rmtree(os.path.join(self.work, "registry"), ignore_errors=True)

    def command(self, exe, args):
        return [exe] + list(args)

    def program_path(self, native):  # how the program writes a path
        return native.replace("/", "\\")

    def setup_folder(self):  # where an installer puts the program
        return os.path.join(self.work, "Korvane Setup")

    def for_user(self, user):
        return self  # the user gets the work folder, which holds everything

    def close(self):
        pass

    def install(self, folder):
        return install(folder, "")


class Wine(Machine):
    windows = True

    def __init__(self, work, prefix=None):
        super().__init__(work)
        self.prefix = prefix or PREFIX
        self.app_data = self.prefix.app_data
        self.all_users = os.path.join(self.prefix.drive_c, "ProgramData")
        self.program_files = os.path.join(self.prefix.drive_c, "Program Files")

    def env(self):
        return self.prefix.env()

    def set_registry(self, key, name, value):
        checked(self.prefix.run([WINE64, "reg", "add", "HKLM\\" + key, "/v", name, "/t", "REG_SZ", "/d", value, "/f"]),
                "reg add")

    def clear_registry(self):
        for key in ("SOFTWARE\\Autodesk", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KorvaneTest2025",
                    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1001",
                    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1002",
                    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1003"):
            self.prefix.run([WINE64, "reg", "delete", "HKLM\\" + key, "/f"])

    def setup_folder(self):
        return os.path.join(self.prefix.drive_c, "Korvane Setup")

    def for_user(self, user):
        """A prefix of the user's own: Wine runs only in a prefix that
        belongs to the user who runs it."""
        return Wine(self.work, Prefix(os.path.join(self.work, "prefix-of-" + user), user))

    def close(self):
        if self.prefix is not PREFIX:
            self.prefix.close()

    def command(self, exe, args):
        return [WINE64, exe] + list(args)

    def program_path(self, native):
        return self.prefix.windows_path(native)

    def install(self, folder):
        return install(folder, ".exe")


class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="korvane-e2e-")
        os.chmod(self.work, 0o755)
        self.m = Wine(self.work) if ARGS.windows else Native(self.work)
        self.addins = os.path.join(self.m.app_data, "Autodesk", "Revit", "Addins")
        self.clear_trees()
        # A folder with a blank in its name, where the program's defaults come from.
        self.setup = self.m.setup_folder()
        self.exe = self.m.install(self.setup)

    def tearDown(self):
        subprocess.run(["chmod", "-R", "u+w", self.work], check=False)
        shutil.rmtree(self.work, ignore_errors=True)
        self.clear_trees()
        shutil.rmtree(self.setup, ignore_errors=True)

    def clear_trees(self):
        for top in (self.m.app_data, self.m.all_users, self.m.program_files):
            shutil.rmtree(os.path.join(top, "Autodesk"), ignore_errors=True)

    def tree(self, *folders):
        for f in folders:
            os.makedirs(os.path.join(self.addins, *f.split("/")), exist_ok=True)

    def manifest(self, folder):
        return read_manifest(os.path.join(self.addins, *folder.split("/"), NAME))

    def written(self):
        found = []
        for top, _, files in os.walk(self.addins):
            found += [os.path.relpath(os.path.join(top, f), self.addins) for f in files if f == NAME]
        return sorted(found)

    def run_program(self, *args, user=None):
        return self.m.run(self.exe, args, user=user)

    def run_unregister(self, *args):
        return self.m.run(self.exe.replace("korvane-register", "korvane-unregister"), args)

    def run_unregister_as(self, user, *args):
        return self.m.run(self.exe.replace("korvane-register", "korvane-unregister"), args, user=user)

    def assert_status(self, got, code):
        self.assertEqual(got, STATUS[code], "expected exit code %d" % code)

    def defaults(self, version):
        return setup_manifest(self.m.program_path(self.setup), version)

    def scope_tree(self, top, *folders):
        for f in folders:
            os.makedirs(os.path.join(top, "Autodesk", "Revit", "Addins", *f.split("/")), exist_ok=True)

    def scope_manifests(self, top):
        return sorted(os.path.relpath(p, top) for p, data in
                      ((os.path.join(top, k), v) for k, v in snapshot(top).items())
                      if os.path.basename(p) == NAME and data is not None)

    def test_no_argument_registers_every_version_folder_from_the_own_folder(self):
        self.tree("2022", "Vendor/2023", "2022/2021", "2020", "2027", ".hidden/2024", "2024.1")
        with open(os.path.join(self.addins, "2025"), "w") as f:
            f.write("a plain file")
        status, out = self.run_program()
        self.assert_status(status, 0)
        self.assertEqual(out, b"")
        self.assertEqual(self.written(), sorted(["2022/" + NAME, "Vendor/2023/" + NAME, "2022/2021/" + NAME]))
        for folder, version in (("2022", 2022), ("Vendor/2023", 2023), ("2022/2021", 2021)):
            self.assertEqual(self.manifest(folder), self.defaults(version))

    def test_one_argument_is_the_setup_folder(self):
        self.tree("2026")
        # No blank: Wine would quote it and double the trailing backslash.
        setup = "C:\\Korvane\\" if ARGS.windows else "/opt/Korvane/"
        status, _ = self.run_program(setup)
        self.assert_status(status, 0)
        # Taken verbatim, "/" and all.
        self.assertEqual(self.manifest("2026"), setup_manifest(setup, 2026))

    def test_one_argument_with_a_blank_and_a_trailing_backslash_is_taken_verbatim(self):
        self.tree("2023")
        if ARGS.windows:
            # As an installer writes it; Wine would double a POSIX caller's
            # trailing backslash, so the helper starts the program.
            setup = "C:\\Korvane Setup\\"
            line = os.path.join(self.work, "command-line")
            with open(line, "w", encoding="utf-8") as f:
                f.write('"%s" "%s"' % (self.m.program_path(self.exe), setup))
            status, _ = self.m.run(ARGS.helper, ["spawn", self.m.program_path(line)])
        else:
            setup = "/opt/Korvane Setup/"
            status, _ = self.run_program(setup)
        self.assert_status(status, 0)
        self.assertEqual(self.manifest("2023"), setup_manifest(setup, 2023))

    def test_four_arguments_with_non_ascii_and_xml_special_text(self):
        self.tree("2024", "2025")
        values = ["C:\\R&D\\K\u00f6rvane\\Kestrun.dll", "C:\\R&D\\i<c>on.png",
                  "Korvane \u00e9t\u00e9 \U0001F600", "Says a < b & 'c' &amp; \u4e2d\u6587"]
        status, _ = self.run_program(*values)
        self.assert_status(status, 0)
        for version in (2024, 2025):
            got = parsed_values(self.manifest(str(version)))
            meant = values[1:3] + ["Says a < b & 'c' & \u4e2d\u6587"]
            self.assertEqual(got, ["C:\\R&D\\K\u00f6rvane\\Kestrun%d.dll" % version] + meant)

    def test_bad_calls_end_with_minus_four_say_why_and_touch_nothing(self):
        self.tree("2022")
        self.scope_tree(self.m.all_users, "2022")
        cases = [(["a", "b"], b"takes 0, 1 or 4 arguments, not 2"), (["a", "b", "c"], b"not 3"),
                 (["a", "b", "c", "d", "e"], b"not 5"), (["a", "", "b", "c"], b"argument 2 is empty"),
                 ([""], b"argument 1 is empty"), (["\\\\"], b"is not an absolute path"),
                 (["C:\\K.dll", "i.png", "T", "D"], b'the icon path "i.png" is not an absolute path'),
                 (["/help"], b'unknown option "/help"'), (["-help"], b'unknown option "-help"'),
                 (["/allusers", "/h"], b'unknown option "/h"'),
                 (["help"], b'the setup folder "help" is not an absolute path'),
                 (["Korvane Setup"], b"is not an absolute path"),
                 (["/allusers", "Kestrun.dll", "C:\\i.png", "T", "D"], b'the assembly path "Kestrun.dll"'),
                 # An option at the end is never taken as the description.
                 ([self.m.program_path(self.exe), "C:\\i.png", "T", "/allusers"], b'the option "/allusers" comes after')]
        for args, why in cases:
            with self.subTest(args=args):
                status, out = self.run_program(*args)
                self.assert_status(status, -4)
                self.assertIn(why, out)
                self.assertEqual(out.count(b"\n"), 1)
                self.assertEqual(self.written(), [])
                self.assertEqual(self.scope_manifests(self.m.all_users), [])

    def install_revit(self, year, how):
        """Revit `year` installed as the registry and the disk tell it: by
        Autodesk's key or by an uninstall entry, with Revit.exe there."""
        location = os.path.join(os.path.dirname(self.setup), "Korvane Test Revit", "Revit %d" % year)
        os.makedirs(location, exist_ok=True)
        with open(os.path.join(location, "Revit.exe"), "wb") as f:
            f.write(b"MZ")
        if how == "autodesk":
            self.m.set_registry("SOFTWARE\\Autodesk\\Revit\\%d\\REVIT-05:0409" % year, "InstallationLocation",
                                self.m.program_path(location))
        else:
            key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KorvaneTest%d" % year
            self.m.set_registry(key, "DisplayName", "Autodesk Revit %d" % year)
            self.m.set_registry(key, "InstallLocation", self.m.program_path(location))

    def test_an_installed_revit_never_started_gets_its_folder_and_manifest(self):
        self.install_revit(2022, "autodesk")
        self.install_revit(2025, "uninstall")
        try:
            # A user with only Addins\2021 gets 2021, 2022 and 2025.
            self.tree("2021")
            for run in (self.run_unregister, lambda: self.run_program("/check")):
                status, _ = run()
                self.assertIn(status, (STATUS[0], STATUS[-1]))
                self.assertEqual(sorted(os.listdir(self.addins)), ["2021"])  # nothing created
            status, _ = self.run_program()
            self.assert_status(status, 0)
            self.assertEqual(self.written(), sorted(["2021/" + NAME, "2022/" + NAME, "2025/" + NAME]))
            self.assertEqual(self.manifest("2025"), self.defaults(2025))
            status, _ = self.run_program("/check")
            self.assert_status(status, 0)
            # A user with no Autodesk folder at all: the folders are made.
            self.clear_trees()
            status, out = self.run_program("/check")
            self.assert_status(status, -1)
            self.assertIn(b"missing " + self.m.program_path(os.path.join(self.addins, "2022")).encode(), out)
            self.assertFalse(os.path.exists(os.path.join(self.m.app_data, "Autodesk")))
            status, _ = self.run_program()
            self.assert_status(status, 0)
            self.assertEqual(self.written(), sorted(["2022/" + NAME, "2025/" + NAME]))
            # A user whose Autodesk folder is a link of their own (a moved
            # AppData): the folders are made behind it, as Revit reads them.
            self.clear_trees()
            moved = os.path.join(self.work, "moved")
            os.makedirs(moved)
            os.symlink(moved, os.path.join(self.m.app_data, "Autodesk"))
            try:
                status, _ = self.run_program()
                self.assert_status(status, 0)
                for year in ("2022", "2025"):
                    self.assertEqual(read_manifest(os.path.join(moved, "Revit", "Addins", year, NAME)),
                                     self.defaults(int(year)))
            finally:
                os.remove(os.path.join(self.m.app_data, "Autodesk"))
            # For all users, below ProgramData.
            status, _ = self.run_program("/allusers")
            self.assert_status(status, 0)
            self.assertEqual(self.scope_manifests(self.m.all_users),
                             [os.path.join("Autodesk", "Revit", "Addins", y, NAME) for y in ("2022", "2025")])
            # With the keys gone, a user without folders has nothing: -2.
            self.m.clear_registry()
            self.clear_trees()
            status, _ = self.run_program()
            self.assert_status(status, -2)
        finally:
            self.m.clear_registry()
            shutil.rmtree(os.path.join(os.path.dirname(self.setup), "Korvane Test Revit"), ignore_errors=True)

    def users(self):
        """The folder that holds the profiles: beside the running user's."""
        return os.path.dirname(self.m.app_data.split(os.sep + "AppData")[0])

    def profile(self, sid, name, year=None):
        """A user profile in the machine's profile list, with its add-in
        folder for `year`; returns that folder."""
        home = os.path.join(self.users(), name)
        self.m.set_registry("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid,
                            "ProfileImagePath", self.m.program_path(home))
        folder = os.path.join(home, "AppData", "Roaming", "Autodesk", "Revit", "Addins", str(year or ""))
        if year:
            os.makedirs(folder, exist_ok=True)
        return folder

    def test_a_profile_directly_below_a_drive_root_is_reached_from_the_windows_folder(self):
        """Deployment tools start their commands in C:\\Windows\\system32: a
        profile at C:\\Home is reached all the same, not C:Home there."""
        if not ARGS.windows:
            self.skipTest("drives are Windows'")
        home = os.path.join(self.m.prefix.drive_c, "Home")
        folder = os.path.join(home, "AppData", "Roaming", "Autodesk", "Revit", "Addins", "2024")
        os.makedirs(folder)
        with open(os.path.join(folder, NAME), "wb") as f:
            f.write(self.defaults(2024))
        self.m.set_registry("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1003",
                            "ProfileImagePath", "C:\\Home")
        started_in = os.path.join(self.m.prefix.drive_c, "windows", "system32")
        unregister = self.exe.replace("korvane-register", "korvane-unregister")
        try:
            status, out = self.m.run(self.exe, ["/allprofiles", "/check"], cwd=started_in)
            self.assertIn(b"registered C:\\Home\\AppData\\Roaming\\Autodesk\\Revit\\Addins\\2024", out)
            status, _ = self.m.run(unregister, ["/allprofiles"], cwd=started_in)
            self.assert_status(status, 0)
            self.assertEqual(os.listdir(folder), [])
        finally:
            self.m.clear_registry()
            shutil.rmtree(home, ignore_errors=True)

    def test_in_a_profile_its_owners_links_are_followed_and_no_one_elses(self):
        """A moved Autodesk folder, a link of the profile's owner to the
        owner's own folder, is followed by the removal from every profile;
        the same link to another's folder (root's) is not, and the log says
        so. Under Wine a host's link opens as the folder it leads to, so the
        rule can't be shown there."""
        if ARGS.windows or os.getuid() != 0:
            self.skipTest("natively as root: a profile and links of a user's, and a folder of root's")
        owner = test_user()
        home = os.path.join(self.work, "erin")
        link = os.path.join(home, "AppData", "Roaming", "Autodesk")
        os.makedirs(os.path.dirname(link))
        subprocess.run(["chown", "-R", owner, home], check=True)
        self.m.set_registry("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1001",
                            "ProfileImagePath", self.m.program_path(home))
        log = os.path.join(self.work, "owners.log")
        try:
            for followed in (True, False):
                with self.subTest(followed=followed):
                    moved = os.path.join(self.work, "moved-%s" % followed)
                    manifest = os.path.join(moved, "Revit", "Addins", "2024", NAME)
                    os.makedirs(os.path.dirname(manifest))
                    with open(manifest, "wb") as f:
                        f.write(self.defaults(2024))
                    if followed:
                        subprocess.run(["chown", "-R", owner, moved], check=True)
                    if os.path.lexists(link):
                        os.remove(link)
                    os.symlink(moved, link)
                    os.lchown(link, pwd.getpwnam(owner).pw_uid, -1)  # the owner's own link
                    status, _ = self.run_unregister("/allprofiles", "/log=" + self.m.program_path(log))
                    self.assert_status(status, 0 if followed else -1)
                    self.assertEqual(os.path.exists(manifest), not followed)
                    if not followed:
                        with open(log, encoding="utf-8-sig") as f:
                            self.assertIn("to a folder that is not ", f.read())
        finally:
            self.m.clear_registry()

    def test_the_add_in_is_known_by_its_id_in_every_profile_and_the_check_says_why(self):
        self.tree("2024")
        folder = os.path.join(self.addins, "2024")
        status, _ = self.run_program()
        self.assert_status(status, 0)
        ours = self.manifest("2024")
        # Renamed for the load order: rewritten in place, no second copy.
        os.rename(os.path.join(folder, NAME), os.path.join(folder, "0Korvane.addin"))
        status, _ = self.run_program()
        self.assert_status(status, 0)
        self.assertEqual(os.listdir(folder), ["0Korvane.addin"])
        # A second copy: one again, and the check says duplicate before.
        shutil.copy(os.path.join(folder, "0Korvane.addin"), os.path.join(folder, NAME))
        status, out = self.run_program("/check")
        self.assert_status(status, -1)
        self.assertTrue(out.startswith(b"duplicate "), out)
        status, _ = self.run_program()
        self.assert_status(status, 0)
        self.assertEqual(os.listdir(folder), ["0Korvane.addin"])
        # The assembly gone: broken.
        assembly = os.path.join(self.setup, "Kestrun2024.dll")
        os.rename(assembly, assembly + ".gone")
        status, out = self.run_program("/check")
        self.assert_status(status, -1)
        self.assertTrue(out.startswith(b"broken "), out)
        os.rename(assembly + ".gone", assembly)
        status, _ = self.run_unregister()
        self.assert_status(status, 0)
        self.assertEqual(os.listdir(folder), [])

        # For all users, while two profiles hold their own copies.
        outside = os.path.join(self.work, "outside.addin")
        with open(outside, "wb") as f:
            f.write(ours)
        try:
            self.scope_tree(self.m.all_users, "2024")
            status, _ = self.run_program("/allusers")
            self.assert_status(status, 0)
            alice = self.profile("S-1-5-21-1-1001", "alice", 2024)
            bob = self.profile("S-1-5-21-1-1002", "bob", 2024)
            self.profile("S-1-5-21-1-1003", "carol")  # no folder at all
            with open(os.path.join(alice, "Korvane.addin"), "wb") as f:
                f.write(ours)
            with open(os.path.join(alice, "Other.addin"), "wb") as f:
                f.write(b"another add-in")
            with open(os.path.join(bob, NAME), "wb") as f:
                f.write(ours)
            os.symlink(outside, os.path.join(bob, "Linked.addin"))
            status, out = self.run_program("/allusers", "/check")
            self.assert_status(status, -1)
            self.assertTrue(out.startswith(b"shadowed "), out)
            log = os.path.join(self.work, "profiles.log")
            status, _ = self.run_unregister("/allprofiles", "/log=" + self.m.program_path(log))
            self.assert_status(status, 0)
            self.assertEqual(sorted(os.listdir(alice)), ["Other.addin"])
            self.assertEqual(sorted(os.listdir(bob)), ["Linked.addin"])
            with open(outside, "rb") as f:
                self.assertEqual(f.read(), ours)
            with open(log, encoding="utf-8-sig") as f:
                text = f.read()
            self.assertIn("carol (S-1-5-21-1-1003): its folder is missing; passed over", text)
            status, out = self.run_program("/allusers", "/check")
            self.assert_status(status, 0)
        finally:
            self.m.clear_registry()
            for name in ("alice", "bob"):
                shutil.rmtree(os.path.join(self.users(), name), ignore_errors=True)

    def test_for_all_users_each_program_works_below_the_all_users_root_alone(self):
        self.tree("2022", "2023")
        self.scope_tree(self.m.all_users, "2022", "Vendor/2024", "2019")
        self.scope_tree(self.m.program_files, "2025")
        before = snapshot(self.m.all_users)
        status, out = self.run_program("/allusers")
        self.assert_status(status, 0)
        self.assertEqual(out, b"")
        addins = os.path.join("Autodesk", "Revit", "Addins")
        # Only the folders directly below the root, which Revit reads: a
        # nested one, which any user may make, is left alone.
        self.assertEqual(self.scope_manifests(self.m.all_users), [os.path.join(addins, "2022", NAME)])
        self.assertEqual(read_manifest(os.path.join(self.m.all_users, addins, "2022", NAME)), self.defaults(2022))
        self.assertEqual(self.written(), [])  # the user's tree stays as it was
        self.assertEqual(self.scope_manifests(self.m.program_files), [])
        # Per user, 2022 gives way to the same release for all users.
        status, _ = self.run_program()
        self.assert_status(status, 0)
        self.assertEqual(self.written(), ["2023/" + NAME])
        status, _ = self.run_unregister("/ALLUSERS")
        self.assert_status(status, 0)
        self.assertEqual(snapshot(self.m.all_users), before)
        self.assertEqual(self.written(), ["2023/" + NAME])
        # With the machine's copy gone, the user's own is written again.
        status, _ = self.run_program()
        self.assert_status(status, 0)
        self.assertEqual(self.written(), sorted(["2022/" + NAME, "2023/" + NAME]))

    def test_for_all_users_a_version_folder_that_is_a_link_gets_nothing(self):
        outside = os.path.join(self.work, "outside")
        os.makedirs(os.path.join(outside, "2023"))
        self.scope_tree(self.m.all_users, "2022")
        addins = os.path.join(self.m.all_users, "Autodesk", "Revit", "Addins")
        os.symlink(os.path.join(outside, "2023"), os.path.join(addins, "2023"))
        os.symlink(outside, os.path.join(addins, "Vendor"))
        status, _ = self.run_program("/allusers")
        self.assert_status(status, 0)
        self.assertEqual(snapshot(outside), {"2023": None})
        self.assertEqual(read_manifest(os.path.join(addins, "2022", NAME)), self.defaults(2022))
        # The user's scope follows links, as it always has.
        self.tree("")
        os.symlink(outside, os.path.join(self.addins, "Vendor"))
        status, _ = self.run_program()
        self.assert_status(status, 0)
        self.assertEqual(read_manifest(os.path.join(outside, "2023", NAME)), self.defaults(2023))

    def test_missing_and_empty_root_end_with_minus_two(self):
        status, _ = self.run_program()
        self.assert_status(status, -2)
        self.tree("")
        status, _ = self.run_program()
        self.assert_status(status, -2)
        self.tree("Vendor/2019")
        status, _ = self.run_program()
        self.assert_status(status, -2)
        self.assertEqual(self.written(), [])

    def test_a_manifest_path_that_is_a_folder_gives_minus_one(self):
        self.tree("2021", "2022/" + NAME, "2023")
        status, _ = self.run_program()
        self.assert_status(status, -1)
        self.assertEqual(self.manifest("2021"), self.defaults(2021))
        self.assertEqual(self.manifest("2023"), self.defaults(2023))
        self.assertTrue(os.path.isdir(os.path.join(self.addins, "2022", NAME)))

    def test_links_back_into_the_tree_end_the_scan(self):
        self.tree("2021", "Vendor/2022", "Vendor/Deep")
        os.symlink("..", os.path.join(self.addins, "Vendor", "Back"))
        os.symlink(os.path.join(self.addins, "Vendor"), os.path.join(self.addins, "Vendor", "Deep", "Up"))
        status, _ = self.run_program()
        self.assert_status(status, 0)
        self.assertEqual(self.written(), sorted(["2021/" + NAME, "Vendor/2022/" + NAME]))
        self.assertEqual(self.manifest("2021"), self.defaults(2021))
        self.assertEqual(self.manifest("Vendor/2022"), self.defaults(2022))

    def test_an_old_longer_manifest_is_replaced_and_other_files_stay(self):
        self.tree("2022", "2023")
        with open(os.path.join(self.addins, "2022", NAME), "wb") as f:
            f.write(b"x" * 10000)
        with open(os.path.join(self.addins, "2022", "Other.addin"), "wb") as f:
            f.write(b"other")
        status, _ = self.run_program()
        self.assert_status(status, 0)
        self.assertEqual(self.manifest("2022"), self.defaults(2022))
        with open(os.path.join(self.addins, "2022", "Other.addin"), "rb") as f:
            self.assertEqual(f.read(), b"other")
        # The earlier files and the manifest, nothing else.
        self.assertEqual(sorted(os.listdir(os.path.join(self.addins, "2022"))), [NAME, "Other.addin"])
        self.assertEqual(os.listdir(os.path.join(self.addins, "2023")), [NAME])

    def test_other_add_ins_in_a_shared_manifest_and_another_product_with_our_id_are_never_touched(self):
        self.tree("2024", "2025", "2026")
        theirs = ('  <AddIn Type="Application">\r\n    <Assembly>C:\\Vendor\\Tools.dll</Assembly>\r\n'
                  '    <AddInId>0f0e0d0c-0b0a-4909-8807-060504030201</AddInId>\r\n'
                  '    <FullClassName>Vendor.Tools.App</FullClassName>\r\n  </AddIn>\r\n')
        ours_element = self.defaults(2024).decode("utf-8-sig").split("<RevitAddIns>\r\n")[1].split("</RevitAddIns>")[0]
        head = '<?xml version="1.0" encoding="utf-8"?>\r\n<!-- merged by an administrator -->\r\n<RevitAddIns>\r\n'
        merged = os.path.join(self.addins, "2024", "Merged.addin")
        without_ours = ("\ufeff" + head + theirs + "</RevitAddIns>\r\n").encode("utf-8")
        with open(merged, "wb") as f:
            f.write(("\ufeff" + head + ours_element + theirs + "</RevitAddIns>\r\n").encode("utf-8"))
        # A copy of ours as Windows PowerShell's Out-File writes it: UTF-16 LE with its mark.
        copy = os.path.join(self.addins, "2025", "Copy.addin")
        with open(copy, "wb") as f:
            f.write(self.defaults(2025).decode("utf-8-sig").encode("utf-16"))
        # Another product that took the same id.
        other = os.path.join(self.addins, "2026", "Vendor.addin")
        conflict = self.defaults(2026).replace(b"Kestrun.Command", b"Vendor.Tools.Addin")
        with open(other, "wb") as f:
            f.write(conflict)
        log = os.path.join(self.work, "shared.log")
        status, _ = self.run_program("/log=" + self.m.program_path(log))
        self.assert_status(status, -1)  # the conflict's folder
        with open(merged, "rb") as f:
            self.assertEqual(f.read(), without_ours)
        self.assertEqual(sorted(os.listdir(os.path.join(self.addins, "2024"))), [NAME, "Merged.addin"])
        self.assertEqual(self.manifest("2024"), self.defaults(2024))
        self.assertEqual(os.listdir(os.path.join(self.addins, "2025")), ["Copy.addin"])
        self.assertEqual(read_manifest(copy), self.defaults(2025))
        self.assertEqual(os.listdir(os.path.join(self.addins, "2026")), ["Vendor.addin"])
        with open(other, "rb") as f:
            self.assertEqual(f.read(), conflict)
        with open(log, encoding="utf-8-sig") as f:
            text = f.read()
        self.assertIn("took this add-in's element out of ", text)
        self.assertIn("Vendor.addin registers another add-in with this add-in's ClientId (class \"Vendor.Tools.Addin\")",
                      text)
        status, out = self.run_program("/check")
        self.assert_status(status, -1)
        lines = sorted(out.decode().splitlines())
        self.assertEqual([line.split(" ")[0] for line in lines], ["conflict", "registered", "registered"], out)
        self.assertTrue(lines[0].endswith("Vendor.addin"), out)
        # Our copy in UTF-16 again, big-endian this time: the removal knows it too.
        with open(copy, "wb") as f:
            f.write(self.defaults(2025).decode("utf-8-sig").encode("utf-16-be").join([b"\xfe\xff", b""]))
        status, _ = self.run_unregister()
        self.assert_status(status, 0)
        self.assertEqual(os.listdir(os.path.join(self.addins, "2024")), ["Merged.addin"])
        with open(merged, "rb") as f:
            self.assertEqual(f.read(), without_ours)
        self.assertEqual(os.listdir(os.path.join(self.addins, "2025")), [])
        with open(other, "rb") as f:
            self.assertEqual(f.read(), conflict)

    def test_a_full_disk_keeps_the_old_manifest_whole(self):
        if os.getuid() != 0:
            self.skipTest("needs root to mount a small file system")
        self.tree("2021", "2022", "2023")
        full = os.path.join(self.addins, "2022")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", full], check=True)
        try:
            old = b"<an old manifest that works/>"
            with open(os.path.join(full, NAME), "wb") as f:
                f.write(old)
            try:
                with open(os.path.join(full, "filler"), "wb") as f:
                    while True:
                        f.write(b"\0" * 4096)
                        f.flush()
            except OSError:
                pass
            status, _ = self.run_program()
            self.assert_status(status, -1)
            with open(os.path.join(full, NAME), "rb") as f:
                self.assertEqual(f.read(), old)
            self.assertEqual(sorted(os.listdir(full)), [NAME, "filler"])
            self.assertEqual(self.manifest("2021"), self.defaults(2021))
            self.assertEqual(self.manifest("2023"), self.defaults(2023))
        finally:
            subprocess.run(["umount", full], check=True)

    def test_a_folder_name_that_is_no_utf8_leads_to_its_version_folders(self):
        if ARGS.windows:
            self.skipTest("a POSIX file name")
        strange = os.path.join(os.fsencode(self.addins), b"Vendor \xff\xfe", b"2024")
        os.makedirs(strange)
        status, _ = self.run_program()
        self.assert_status(status, 0)
        self.assertEqual(read_manifest(os.path.join(strange, NAME.encode())), self.defaults(2024))
        status, _ = self.run_unregister()
        self.assert_status(status, 0)
        self.assertEqual(os.listdir(strange), [])

    def test_the_host_is_seen_whoever_runs_it_and_after_its_file_is_removed(self):
        if ARGS.windows:
            self.skipTest("the POSIX process list")
        if os.getuid() != 0:
            self.skipTest("needs root to run the host as another user")
        user = test_user()
        self.tree("2022")
        host_dir = os.path.join(self.work, "Autodesk Revit")
        os.makedirs(host_dir)
        host = os.path.join(host_dir, "Revit.exe")
        shutil.copy(shutil.which("sleep"), host)
        process = subprocess.Popen([host, "60"])  # root's, not the user's
        try:
            subprocess.run(["chown", "-R", user, self.work], check=True)
            status, _ = self.run_program(user=user)
            self.assert_status(status, -3)
            os.remove(host)
            status, _ = self.run_program()
            self.assert_status(status, -3)
        finally:
            process.kill()
            process.wait()

    def test_a_read_only_manifest_is_left_unchanged(self):
        # Root may write a read-only file, so the program runs as another user.
        if os.getuid() != 0:
            self.skipTest("needs root to run the program as another user")
        user = test_user()
        m = self.m.for_user(user)
        try:
            addins = os.path.join(m.app_data, "Autodesk", "Revit", "Addins")
            for version in ("2021", "2022"):
                os.makedirs(os.path.join(addins, version), exist_ok=True)
            old = os.path.join(addins, "2022", NAME)
            with open(old, "wb") as f:
                f.write(b"old")
            setup = m.setup_folder()
            exe = m.install(setup)
            subprocess.run(["chown", "-R", user, self.work, m.app_data, setup], check=True)
            os.chmod(old, 0o444)
            status, _ = m.run(exe, [], user=user)
            self.assert_status(status, -1)
            with open(old, "rb") as f:
                self.assertEqual(f.read(), b"old")
            self.assertEqual(read_manifest(os.path.join(addins, "2021", NAME)),
                             setup_manifest(m.program_path(setup), 2021))
        finally:
            m.close()

    def hold(self, args, ready):
        """Starts a second process and waits until it is ready."""
        release = os.path.join(self.work, "release")
        process = self.m.start(args[0], args[1:] + [self.m.program_path(ready),
                                                   self.m.program_path(release)])
        for _ in range(600):
            if os.path.exists(ready) or process.poll() is not None:
                break
            time.sleep(0.05)
        self.assertTrue(os.path.exists(ready), "the second process did not start")

        def stop():
            open(release, "w").close()
            process.wait(timeout=60)
            os.remove(release)
        return stop

    def while_held(self, path, run):
        """Runs `run` while a second Windows process holds `path` open
        without sharing; returns its status."""
        stop = self.hold([ARGS.helper, "hold", self.m.program_path(path)],
                         os.path.join(self.work, "ready"))
        try:
            status, _ = run()
        finally:
            stop()
        return status

    def test_a_manifest_held_open_by_another_process_gives_minus_one(self):
        if not ARGS.windows:
            self.skipTest("POSIX has no share modes")
        self.tree("2021", "2022", "2023")
        held = os.path.join(self.addins, "2022", NAME)
        status = self.while_held(held, self.run_program)
        self.assert_status(status, -1)
        self.assertEqual(self.manifest("2021"), self.defaults(2021))
        self.assertEqual(self.manifest("2023"), self.defaults(2023))
        with open(held, "rb") as f:
            self.assertEqual(f.read(), b"")  # as the holder left it

    def test_a_manifest_held_open_for_a_moment_is_waited_for(self):
        if not ARGS.windows:
            self.skipTest("POSIX has no share modes")
        self.tree("2021", "2022")
        status, _ = self.run_program()
        self.assert_status(status, 0)
        held = os.path.join(self.addins, "2022", NAME)
        release = os.path.join(self.work, "release")
        for run in (self.run_program, self.run_unregister):
            with self.subTest(program=run.__name__):
                stop = self.hold([ARGS.helper, "hold", self.m.program_path(held)], os.path.join(self.work, "ready"))
                # Half a second, as an antivirus scanner holds a fresh file.
                timer = threading.Timer(0.5, lambda: open(release, "w").close())
                timer.start()
                try:
                    status, _ = run()
                finally:
                    timer.join()
                    stop()
                    os.remove(os.path.join(self.work, "ready"))
                self.assert_status(status, 0)
        self.assertEqual(self.written(), [])

    def test_a_manifest_held_by_a_reader_that_shares_everything_is_removed(self):
        if not ARGS.windows:
            self.skipTest("POSIX has no share modes")
        for scope in ("/allusers", None):
            with self.subTest(scope=scope):
                args = [scope] if scope else []
                top = self.m.all_users if scope else self.m.app_data
                self.scope_tree(top, "2021", "2022")
                status, _ = self.run_program(*args)
                self.assert_status(status, 0)
                held = os.path.join(top, "Autodesk", "Revit", "Addins", "2022", NAME)
                stop = self.hold([ARGS.helper, "share", self.m.program_path(held)], os.path.join(self.work, "ready"))
                log = os.path.join(self.work, "removal.log")
                try:
                    status, _ = self.run_unregister(*(args + ["/log=" + self.m.program_path(log)]))
                finally:
                    stop()
                    os.remove(os.path.join(self.work, "ready"))
                with open(log, encoding="utf-8-sig") as f:
                    self.assertEqual(status, STATUS[0], f.read())
                # Gone at once; what was set aside went once the reader closed it.
                self.assertEqual(os.listdir(os.path.dirname(held)), [])
                shutil.rmtree(os.path.join(top, "Autodesk"))

    def test_two_runs_at_once_share_one_log(self):
        self.tree("2021")
        log = os.path.join(self.work, "shared.log")
        args = ["/log=" + self.m.program_path(log)]
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                if os.path.exists(log):
                    os.remove(log)
                processes = [self.m.start(self.exe, args) for _ in range(2)]
                for p in processes:
                    self.assertEqual(p.wait(timeout=120), STATUS[0])
                with open(log, "rb") as f:
                    text = f.read()
                self.assertTrue(text.startswith(b"\xef\xbb\xbf"), text)
                self.assertEqual(text.count(b"\xef\xbb\xbf"), 1, text)
                self.assertEqual(text.count(b"exit code 0 success"), 2, text)

    def test_a_manifest_held_open_longer_fails_without_waiting_for_the_holder(self):
        if not ARGS.windows:
            self.skipTest("POSIX has no share modes")
        self.tree("2022")
        held = os.path.join(self.addins, "2022", NAME)
        release = os.path.join(self.work, "release")
        process = self.m.start(ARGS.helper, ["hold", self.m.program_path(held),
                                             self.m.program_path(os.path.join(self.work, "ready")),
                                             self.m.program_path(release)])
        try:
            for _ in range(600):
                if os.path.exists(os.path.join(self.work, "ready")):
                    break
                time.sleep(0.05)
            status, _ = self.run_program()
            self.assert_status(status, -1)
            # It gave up while the holder still held the file.
            self.assertIsNone(process.poll())
        finally:
            open(release, "w").close()
            process.wait(timeout=60)

    def plant_links(self, addins, secret):
        """Links to a file outside at the manifest's name and at both kinds
        of leftover name."""
        for name in (NAME, "ExportToKorvane.tmp", "Korvane-0123abcde.tmp"):
            path = os.path.join(addins, "2021", name)
            if os.path.lexists(path):
                os.remove(path)
            os.symlink(secret, path)

    def test_planted_links_never_change_a_file_outside(self):
        outside = os.path.join(self.work, "outside")
        os.makedirs(os.path.join(outside, "2022"))
        secret = os.path.join(outside, "secret.txt")
        with open(secret, "wb") as f:
            f.write(b"a file the run must not touch")
        for scope in ("/allusers", None):
            with self.subTest(scope=scope):
                top = self.m.all_users if scope else self.m.app_data
                args = [scope] if scope else []
                self.scope_tree(top, "2021")
                addins = os.path.join(top, "Autodesk", "Revit", "Addins")
                self.plant_links(addins, secret)
                if scope:
                    os.symlink(os.path.join(outside, "2022"), os.path.join(addins, "2022"))
                if scope and not ARGS.windows and os.getuid() == 0:
                    # As where any user may add folders: the tree is another user's.
                    subprocess.run(["chown", "-hR", test_user(), addins], check=True)
                before = snapshot(outside)
                status, _ = self.run_program(*args)
                self.assertEqual(snapshot(outside), before)
                self.assert_status(status, 0)
                manifest = os.path.join(addins, "2021", NAME)
                self.assertFalse(os.path.islink(manifest))
                self.assertEqual(read_manifest(manifest), self.defaults(2021))
                # The removal takes a link at each name itself, or, where the
                # system opens the link's target instead (Wine), nothing.
                self.plant_links(addins, secret)
                log = os.path.join(self.work, "removal.log")
                status, _ = self.run_unregister(*(args + ["/log=" + self.m.program_path(log)]))
                self.assertEqual(snapshot(outside), before)
                if ARGS.windows:
                    self.assert_status(status, -1)
                    with open(log, encoding="utf-8-sig") as f:
                        self.assertIn("not the entry itself", f.read())
                    self.assertTrue(os.path.islink(manifest))
                else:
                    # The manifest's link goes itself; at a leftover's name a
                    # link is no run's file, and stays.
                    self.assert_status(status, 0)
                    self.assertEqual(sorted(os.listdir(os.path.join(addins, "2021"))),
                                     ["ExportToKorvane.tmp", "Korvane-0123abcde.tmp"])
                    self.assertTrue(os.path.islink(os.path.join(addins, "2021", "Korvane-0123abcde.tmp")))
                shutil.rmtree(os.path.join(top, "Autodesk"))

    def test_a_second_name_of_a_file_outside_at_a_leftovers_name_changes_nothing_there(self):
        kept = os.path.join(self.work, "kept.txt")
        with open(kept, "wb") as f:
            f.write(b"read-only, outside the tree")
        os.chmod(kept, 0o444)
        for scope in ("/allusers", None):
            with self.subTest(scope=scope):
                top = self.m.all_users if scope else self.m.app_data
                self.scope_tree(top, "2021")
                leftover = os.path.join(top, "Autodesk", "Revit", "Addins", "2021", "Korvane-000000002.tmp")
                os.link(kept, leftover)
                status, _ = self.run_unregister(*([scope] if scope else []))
                self.assert_status(status, 0)
                self.assertEqual(os.stat(kept).st_mode & 0o777, 0o444)
                self.assertEqual(os.stat(kept).st_nlink, 2)
                with open(kept, "rb") as f:
                    self.assertEqual(f.read(), b"read-only, outside the tree")
                os.remove(leftover)
                shutil.rmtree(os.path.join(top, "Autodesk"))

    def test_a_leftover_of_a_killed_run_blocks_nothing_and_the_removal_takes_it(self):
        self.tree("2022")
        folder = os.path.join(self.addins, "2022")
        leftovers = ["ExportToKorvane.tmp", "Korvane-0123abcde.tmp"]
        for name in leftovers:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"half a manifest")
            os.chmod(os.path.join(folder, name), 0o444)
        with open(os.path.join(folder, "Other.tmp"), "wb") as f:
            f.write(b"not ours")
        status, _ = self.run_program()
        self.assert_status(status, 0)
        self.assertEqual(self.manifest("2022"), self.defaults(2022))
        self.assertTrue(os.stat(os.path.join(folder, NAME)).st_mode & 0o200)  # not read-only
        status, _ = self.run_unregister()
        self.assert_status(status, 0)
        self.assertEqual(os.listdir(folder), ["Other.tmp"])

    def test_a_root_that_cannot_be_listed_is_minus_one_not_nothing_there(self):
        if ARGS.windows or os.getuid() != 0:
            self.skipTest("needs root to run the program as another user")
        user = test_user()
        self.tree("2021")
        subprocess.run(["chown", "-R", user, self.work], check=True)
        subprocess.run(["chown", "root", self.addins], check=True)
        os.chmod(self.addins, 0o311)  # entered, never listed
        try:
            for run in (lambda: self.run_program(user=user), lambda: self.run_unregister_as(user),
                        lambda: self.run_program("/check", user=user)):
                status, _ = run()
                self.assert_status(status, -1)
        finally:
            os.chmod(self.addins, 0o755)

    def test_a_fifo_at_the_manifests_name_never_stalls_the_check(self):
        if ARGS.windows:
            self.skipTest("a FIFO is a POSIX thing")
        self.tree("2021", "2022")
        self.run_program()
        fifo = os.path.join(self.addins, "2022", NAME)
        os.remove(fifo)
        os.mkfifo(fifo)
        status, out = self.run_program("/check")  # the harness's time limit catches a stall
        self.assert_status(status, -1)
        self.assertIn(b"unreadable " + self.m.program_path(os.path.join(self.addins, "2022")).encode(), out)
        self.assertIn(b"registered " + self.m.program_path(os.path.join(self.addins, "2021")).encode(), out)

    def test_for_all_users_a_users_link_on_the_way_to_the_root_is_not_followed(self):
        if ARGS.windows or os.getuid() != 0:
            self.skipTest("natively as root: links owned by a user and by root")
        outside = os.path.join(self.work, "outside")
        os.makedirs(os.path.join(outside, "Revit", "Addins", "2022"))
        with open(os.path.join(outside, "Revit", "Addins", "2022", NAME), "wb") as f:
            f.write(b"a file the run must not touch")
        link = os.path.join(self.m.all_users, "Autodesk")
        os.symlink(outside, link)
        os.lchown(link, pwd.getpwnam(test_user()).pw_uid, -1)
        before = snapshot(outside)
        for run in (lambda: self.run_program("/allusers"), lambda: self.run_unregister("/allusers")):
            status, _ = run()
            self.assert_status(status, -1)
            self.assertEqual(snapshot(outside), before)
        # A link that root owns is root's own choice, and is followed.
        os.lchown(link, 0, -1)
        status, _ = self.run_program("/allusers")
        self.assert_status(status, 0)
        self.assertEqual(read_manifest(os.path.join(outside, "Revit", "Addins", "2022", NAME)), self.defaults(2022))
        os.remove(link)

    def test_removals_at_once_never_fail_when_all_is_gone(self):
        if ARGS.windows:
            self.skipTest("natively, twenty pairs in a second")
        folders = ["2021", "2022", "2023", "2024", "2025", "2026"]
        self.tree(*folders)
        unregister = self.exe.replace("korvane-register", "korvane-unregister")
        for pair in range(20):
            with self.subTest(pair=pair):
                status, _ = self.run_program()
                self.assert_status(status, 0)
                processes = [subprocess.Popen([unregister], env=self.m.env(), cwd=self.work,
                                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                             for _ in range(2)]
                self.assertEqual([p.wait(timeout=60) for p in processes], [0, 0])
                self.assertEqual(self.written(), [])

    def test_a_version_folder_the_removal_cannot_enter_is_minus_one(self):
        if ARGS.windows or os.getuid() != 0:
            self.skipTest("needs root to run the program as another user")
        user = test_user()
        self.tree("2021", "2022")
        status, _ = self.run_program()
        self.assert_status(status, 0)
        subprocess.run(["chown", "-R", user, self.work], check=True)
        locked = os.path.join(self.addins, "2022")
        os.chmod(locked, 0o000)
        try:
            status, _ = self.run_unregister_as(user)
            self.assert_status(status, -1)
        finally:
            os.chmod(locked, 0o755)
        self.assertEqual(self.written(), ["2022/" + NAME])

    def test_concurrent_registrations_leave_every_manifest_whole(self):
        if ARGS.windows:
            self.skipTest("natively: Wine's colliding runs end with -1, which is sound")
        folders = ["2021", "2022", "Vendor/2023", "2024", "2025", "2026"]
        self.tree(*folders)
        settings = ["/opt/Korvane A", "/opt/Korvane B"]
        processes = [subprocess.Popen([self.exe, settings[i % 2]], env=self.m.env(), cwd=self.work,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for i in range(4)]
        for p in processes:
            self.assertEqual(p.wait(timeout=60), 0)
        for folder in folders:
            version = int(folder[-4:])
            self.assertIn(self.manifest(folder), [setup_manifest(s, version) for s in settings])
            self.assertEqual(os.listdir(os.path.join(self.addins, *folder.split("/"))), [NAME])

    def test_unregister_takes_out_what_register_put_in(self):
        self.tree("2021", "Vendor/2022", "2022/2023", "Other/Deep/2026", ".hidden/2024", "2019")
        with open(os.path.join(self.addins, "2021", "Other.addin"), "wb") as f:
            f.write(b"another add-in")
        with open(os.path.join(self.addins, ".hidden", "2024", NAME), "wb") as f:
            f.write(b"in a hidden folder")
        with open(os.path.join(self.addins, "Vendor", NAME), "wb") as f:
            f.write(b"outside any version folder")
        os.makedirs(os.path.join(self.addins, "2025", NAME))
        before = snapshot(self.addins)
        status, _ = self.run_program()
        self.assert_status(status, -1)  # the folder named like the manifest
        self.assertEqual(len(self.written()), 5 + 2)  # five version folders, two left alone
        status, out = self.run_unregister()
        self.assert_status(status, 0)
        self.assertEqual(out, b"")
        self.assertEqual(snapshot(self.addins), before)
        status, _ = self.run_unregister()
        self.assert_status(status, 0)
        self.assertEqual(snapshot(self.addins), before)

    def test_unregister_without_version_folders_and_with_bad_calls(self):
        status, _ = self.run_unregister()
        self.assert_status(status, -2)
        self.tree("2022")
        self.run_program()
        for args in (["a"], ["a", "b"], ["C:\\Korvane"], ["a", "b", "c", "d"], ["/allusers", "a"], ["/x"]):
            with self.subTest(args=args):
                status, out = self.run_unregister(*args)
                self.assert_status(status, -4)
                self.assertTrue(out.startswith(b"korvane-unregister: "), out)
                self.assertEqual(self.written(), ["2022/" + NAME])

    def test_a_log_names_the_folder_that_failed_and_why_and_a_second_run_appends(self):
        self.tree("2021", "2022/" + NAME)
        log = os.path.join(self.work, "Logs and more", "k.log")
        os.makedirs(os.path.dirname(log))
        for run in (1, 2):
            status, out = self.run_program("/LOG=" + self.m.program_path(log))
            self.assert_status(status, -1)
            self.assertEqual(out, b"")
        with open(log, "rb") as f:
            text = f.read()
        self.assertTrue(text.startswith(b"\xef\xbb\xbf"), text)
        self.assertEqual(text.count(b"\xef\xbb\xbf"), 1)
        lines = text[3:].decode("utf-8").split("\r\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(len([l for l in lines if " korvane-register " in l]), 2, text)
        folder = self.m.program_path(os.path.join(self.addins, "2022"))
        failed = [l for l in lines if l.startswith("failed " + folder + " (")]
        self.assertEqual(len(failed), 2, text)
        self.assertRegex(failed[0], r" \((error \d+: .+|the manifest is a read-only, hidden or system file, or a folder)\)$")
        self.assertIn("written " + self.m.program_path(os.path.join(self.addins, "2021")), lines)
        self.assertEqual(lines[-2], "exit code -1 CouldNotWriteFile, unsigned 4294967295")

    def test_a_log_that_cannot_be_opened_is_a_bad_call(self):
        self.tree("2021")
        status, out = self.run_program("/log=" + self.m.program_path(os.path.join(self.work, "missing", "k.log")))
        self.assert_status(status, -4)
        self.assertIn(b"can't be opened for appending", out)
        self.assertEqual(self.written(), [])

    def test_for_all_users_a_link_at_the_logs_name_is_not_followed(self):
        if ARGS.windows:
            self.skipTest("Wine follows a host's file link whatever the flags (see the README)")
        self.scope_tree(self.m.all_users, "2022")
        target = os.path.join(self.work, "elsewhere.txt")
        with open(target, "wb") as f:
            f.write(b"not the log")
        log = os.path.join(self.work, "k.log")
        os.symlink(target, log)
        status, out = self.run_program("/allusers", "/log=" + log)
        self.assert_status(status, -4)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"not the log")
        self.assertEqual(self.scope_manifests(self.m.all_users), [])
        # The user's own run follows it, as it follows links everywhere.
        self.tree("2022")
        status, _ = self.run_program("/log=" + log)
        self.assert_status(status, 0)

    def test_the_check_tells_registered_exactly_and_changes_nothing(self):
        self.tree("2021", "Vendor/2023")
        status, _ = self.run_program()
        self.assert_status(status, 0)
        before = snapshot(self.addins)
        status, out = self.run_program("/check")
        self.assert_status(status, 0)
        lines = out.decode().split("\r\n")
        self.assertEqual(sorted(lines[:-1]), sorted(
            "registered " + self.m.program_path(os.path.join(self.addins, *f.split("/")))
            for f in ("2021", "Vendor/2023")))
        other = "C:\\Elsewhere" if ARGS.windows else "/opt/Elsewhere"
        status, out = self.run_program("/check", other)
        self.assert_status(status, -1)
        self.assertTrue(out.startswith(b"different "), out)
        os.remove(os.path.join(self.addins, "2021", NAME))
        status, out = self.run_program("/check")
        self.assert_status(status, -1)
        self.assertIn(b"missing ", out)
        del before[os.path.join("2021", NAME)]
        self.assertEqual(snapshot(self.addins), before)
        status, _ = self.run_program("/check", "/allusers")
        self.assert_status(status, -2)

    def test_a_closed_standard_output_changes_no_outcome(self):
        """A reader that went away (`| head`, a script that stopped
        listening): the run goes on and its exit code says what happened."""
        if ARGS.windows:
            self.skipTest("natively: Windows has no signal for a closed pipe")
        self.tree("2021", "2022/" + NAME)
        for args, code in ((["/check"], -1), ([], -1)):
            with self.subTest(args=args):
                read, write = os.pipe()
                os.close(read)
                try:
                    done = subprocess.run(self.m.command(self.exe, args), stdout=write, stderr=subprocess.DEVNULL,
                                          env=self.m.env(), cwd=self.work, timeout=120)
                finally:
                    os.close(write)
                self.assert_status(done.returncode, code)
        self.assertEqual(self.written(), ["2021/" + NAME])

    def test_a_help_request_prints_the_usage_and_touches_nothing(self):
        self.tree("2022")
        self.run_program()
        manifest = self.manifest("2022")
        for run, name in ((self.run_program, b"korvane-register "), (self.run_unregister, b"korvane-unregister ")):
            for request in ("/?", "-?", "-h", "--help", "-H", "--HELP"):
                with self.subTest(program=name, request=request):
                    status, out = run(request)
                    self.assert_status(status, -4)
                    self.assertTrue(out.startswith(name), out)
                    self.assertIn(b"4294967293", out)
                    self.assertEqual(self.manifest("2022"), manifest)

    def test_a_manifest_held_open_is_not_removed_and_the_others_go(self):
        if not ARGS.windows:
            self.skipTest("POSIX has no share modes")
        self.tree("2021", "2022", "2023")
        self.run_program()
        held = os.path.join(self.addins, "2022", NAME)
        status = self.while_held(held, self.run_unregister)
        self.assert_status(status, -1)
        self.assertEqual(self.written(), ["2022/" + NAME])
        self.assertEqual(self.manifest("2022"), self.defaults(2022))

    def test_a_running_host_gives_minus_three_to_both_programs_then_zero_once_it_ends(self):
        self.tree("2022")
        host_dir = os.path.join(self.work, "Autodesk Revit")
        os.makedirs(host_dir)
        host = os.path.join(host_dir, "Revit.exe")
        if ARGS.windows:
            shutil.copy(ARGS.helper, host)
            stop = self.hold([host, "run"], os.path.join(self.work, "ready"))
        else:
            # The process list shows the executable's name, so the host is one.
            shutil.copy(shutil.which("sleep"), host)
            process = subprocess.Popen([host, "60"])
            stop = lambda: (process.kill(), process.wait())
        try:
            status, _ = self.run_program()
            self.assert_status(status, -3)
            self.assertEqual(self.manifest("2022"), self.defaults(2022))
            # The removal too: the host keeps the add-in until it restarts.
            status, _ = self.run_unregister()
            self.assert_status(status, -3)
            self.assertEqual(self.written(), [])
            # Nothing left to remove: nothing the host keeps.
            status, _ = self.run_unregister()
            self.assert_status(status, 0)
        finally:
            stop()
        status, _ = self.run_program()
        self.assert_status(status, 0)


def setUpModule():
    global PREFIX
    if ARGS.windows:
        PREFIX = Prefix(tempfile.mkdtemp(prefix="korvane-e2e-wine-") + "/prefix")


def tearDownModule():
    if PREFIX:
        PREFIX.close()
        shutil.rmtree(os.path.dirname(PREFIX.path), ignore_errors=True)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--unregister", required=True)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--helper")
    ARGS, rest = parser.parse_known_args()
    ARGS.program = os.path.abspath(ARGS.program)
    ARGS.unregister = os.path.abspath(ARGS.unregister)
    ARGS.helper = ARGS.helper and os.path.abspath(ARGS.helper)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
