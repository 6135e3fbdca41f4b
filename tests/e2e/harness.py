"""What the end-to-end tests, the installer tests and the benchmark share:
Wine's programs, throw-away prefixes that leave nothing behind, the test
user, and the manifests the programs write.

A harness failure (a program that could not be started, a user who can't
reach a file) raises HarnessError with the child's standard error; it is
never taken for the program's own result.
"""
import atexit
import os
import pwd
import shutil
import subprocess
import tempfile
import time
import xml.dom.minidom

WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
NAME = "ExportToKorvane.addin"
# The exit codes as a POSIX parent sees them: the low 8 bits.
STATUS = {0: 0, -1: 255, -2: 254, -3: 253, -4: 252}
# Every status the programs can end with: an exit code, or 1 when an
# unexpected failure stopped the run.
PROGRAM_STATUSES = set(STATUS.values()) | {1}


class HarnessError(AssertionError):
    pass


def run_captured(command, **kw):
    """subprocess.run with standard output and error captured in files, not
    pipes: Wine's server and services, started by a program, inherit its
    handles and outlive it, and a pipe would keep the caller waiting for them."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(command, stdout=out, stderr=err, **kw)
        out.seek(0)
        err.seek(0)
        done.stdout, done.stderr = out.read(), err.read()
    return done


def checked(done, what):
    """The status of a program run, unless it is none the program can give."""
    if done.returncode not in PROGRAM_STATUSES:
        raise HarnessError("%s: status %d, which the program never gives; its standard error:\n%s"
                           % (what, done.returncode, (done.stderr or b"").decode("utf-8", "replace")))
    return done.returncode


class Prefix:
    """A throw-away Wine prefix in `folder`, booted, of the user who runs the
    tests or of `user`. close() ends its server and removes the prefix and
    the folder its server made in the temporary folder."""

    def __init__(self, folder, user=None):
        self.path = folder
        self.user = user
        os.mkdir(folder)
        if user:
            shutil.chown(folder, user)
        self.drive_c = os.path.join(folder, "drive_c")
        name = user or pwd.getpwuid(os.getuid()).pw_name
        self.app_data = os.path.join(self.drive_c, "users", name, "AppData", "Roaming")
        # Wine's errors kept for the boot alone: a boot that failed once in
        # a dozen whole runs, with nothing on standard error, must say why
        # the next time.
        done = run_captured(self.command([WINE64, "wineboot", "-i"]), env=dict(self.env(), WINEDEBUG="err+all"),
                            cwd=os.path.dirname(self.path), timeout=300)
        if done.returncode != 0 or not os.path.isdir(self.drive_c):
            raise HarnessError("wineboot failed with %d:\n%s" % (done.returncode, done.stderr.decode("utf-8", "replace")))

    def env(self, **more):
        return dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all", **more)

    def command(self, command):
        """The command, run as the prefix's user when it has one."""
        return ["runuser", "-u", self.user, "--"] + command if self.user else command

    def run(self, command, timeout=300):
        """Runs a command in the prefix; its output is captured."""
        return run_captured(self.command(command), env=self.env(), cwd=os.path.dirname(self.path),
                            timeout=timeout)

    def start(self, command):
        return subprocess.Popen(self.command(command), env=self.env(), cwd=os.path.dirname(self.path),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def windows_path(self, native):
        if native.startswith(self.drive_c):
            return "C:" + native[len(self.drive_c):].replace("/", "\\")
        return "Z:" + native.replace("/", "\\")

    def native_path(self, windows):
        """A path below C: as the host system names it."""
        return os.path.join(self.drive_c, *windows[len("C:\\"):].split("\\"))

    def stop_server(self):
        subprocess.run(self.command([WINESERVER, "-k"]), env=self.env(), cwd=os.path.dirname(self.path),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        subprocess.run(self.command([WINESERVER, "-w"]), env=self.env(), cwd=os.path.dirname(self.path),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)

    def close(self):
        self.stop_server()
        try:
            with open(os.path.join(self.path, "wineserver")) as f:
                server = f.read().strip()
        except OSError:
            server = ""
        if server and "/" not in server:
            shutil.rmtree(os.path.join(os.environ.get("TMPDIR", "/tmp"), server), ignore_errors=True)
        shutil.rmtree(self.path, ignore_errors=True)


_made_user = []


def test_user():
    """An unprivileged user of the tests' own, made when missing and removed
    again when the tests end."""
    user = "korvane-test"
    if subprocess.run(["id", user], capture_output=True).returncode != 0:
        subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", user], check=True)
        _made_user.append(user)
        atexit.register(_remove_user, user)
    return user


def _remove_user(user):
    uid = pwd.getpwnam(user).pw_uid
    for _ in range(50):
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.stat("/proc/" + pid).st_uid == uid:
                    os.kill(int(pid), 9)
            except OSError:
                pass
        if subprocess.run(["userdel", user], capture_output=True).returncode == 0:
            return
        time.sleep(0.1)


def snapshot(top):
    """Every folder and file below `top`, with the files' bytes."""
    found = {}
    for at, folders, files in os.walk(top):
        for f in folders:
            found[os.path.relpath(os.path.join(at, f), top)] = None
        for f in files:
            with open(os.path.join(at, f), "rb") as data:
                found[os.path.relpath(os.path.join(at, f), top)] = data.read()
    return found


def expected_manifest(assembly, icon, text, desc):
    """The manifest's bytes, for values that need no escaping."""
    lines = [
        '<?xml version="1.0" encoding="utf-8"?>',
        "<RevitAddIns>",
        '  <AddIn Type="Command">',
        "    <Assembly>%s</Assembly>" % assembly,
        "    <ClientId>5b8e2c71-9d4a-4e63-b0f2-7a1c36d9e845</ClientId>",
        "    <FullClassName>Kestrun.Command</FullClassName>",
        "    <Text>%s</Text>" % text,
        "    <Description>%s</Description>" % desc,
        "    <VisibilityMode>NotVisibleInFamily</VisibilityMode>",
        "    <VendorId>ADSK</VendorId>",
        "    <VendorDescription>Quadrelle, www.quadrelle.com</VendorDescription>",
        "    <LargeImage>%s</LargeImage>" % icon,
        "  </AddIn>",
        "</RevitAddIns>",
    ]
    return b"\xef\xbb\xbf" + "".join(l + "\r\n" for l in lines).encode("utf-8")


def setup_manifest(shown, version):
    """The manifest of a run whose add-in files lie in `shown`, a folder as
    the program writes it."""
    return expected_manifest(shown + "\\Kestrun%d.dll" % version, shown + "\\export.png",
                             "Korvane Interface", "Communication Addin between Revit and Korvane")


def parsed_values(data):
    """The four values, as an XML parser reads them."""
    assert data.startswith(b"\xef\xbb\xbf")
    doc = xml.dom.minidom.parseString(data)
    get = lambda tag: "".join(n.data for n in doc.getElementsByTagName(tag)[0].childNodes)
    return [get(t) for t in ("Assembly", "LargeImage", "Text", "Description")]


def read_manifest(path):
    """A written manifest's bytes, once an XML parser has read them whole."""
    with open(path, "rb") as f:
        data = f.read()
    parsed_values(data)
    return data
