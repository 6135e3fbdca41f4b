"""How each installer recipe is deployed: the lines a deployment tool runs
(from the package's folder, %VARIABLES% expanded), the exit codes it reads,
where the log goes and which detection tells whether it is installed. The
installer test runs these lines and expects these codes; the deploy table of
installers/README.md must say the same (scripts/check-catalogue.py)."""
import collections

Row = collections.namedtuple("Row", "recipe scope source install uninstall install_ends uninstall_ends log detection")

NSIS_USER = "%LOCALAPPDATA%\\Programs\\Korvane"
NSIS_MACHINE = "%ProgramW6432%\\Korvane"

ROWS = [
    Row("NSIS", "per user", "nsis/korvane.nsi", "korvane-setup.exe /S",
        '"%s\\uninstall.exe" /S _?=%s' % (NSIS_USER, NSIS_USER),
        "0 / 1618 / 1603", "0 / 1618 / 1603", "%TEMP%\\korvane-nsis.log", "detection/korvane-detect-user.ps1"),
    Row("NSIS", "all users", "nsis/korvane.nsi", "korvane-setup.exe /S",
        '"%s\\uninstall.exe" /S _?=%s' % (NSIS_MACHINE, NSIS_MACHINE),
        "0 / 1618 / 1603", "0 / 1618 / 1603", "%SystemRoot%\\Logs\\Software\\korvane-nsis.log", "detection/korvane-detect.ps1"),
    Row("Inno Setup", "per user", "inno/korvane.iss", "korvane-setup.exe /VERYSILENT /SUPPRESSMSGBOXES /NORESTART",
        '"%LOCALAPPDATA%\\Programs\\Korvane\\unins000.exe" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART',
        "0 / 7 / 1603", "0 / 1 / 1", "%TEMP%\\korvane-inno.log", "detection/korvane-detect-user.ps1"),
    Row("Inno Setup", "all users", "inno/korvane.iss", "korvane-setup.exe /VERYSILENT /SUPPRESSMSGBOXES /NORESTART",
        '"%ProgramW6432%\\Korvane\\unins000.exe" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART',
        "0 / 7 / 1603", "0 / 1 / 1", "%SystemRoot%\\Logs\\Software\\korvane-inno.log", "detection/korvane-detect.ps1"),
    Row("MSI", "per user", "msi/korvane.wxs", "msiexec /i korvane.msi /qn", "msiexec /x korvane.msi /qn",
        "0, 3010 / - / 1603", "0, 3010 / - / 1603", "%TEMP%\\korvane-msi.log", "detection/korvane-detect-user.ps1"),
    Row("MSI", "all users", "msi/korvane-allusers.wxs", "msiexec /i korvane.msi /qn", "msiexec /x korvane.msi /qn",
        "0, 3010 / - / 1603", "0, 3010 / - / 1603", "%SystemRoot%\\Logs\\Software\\korvane-msi.log", "detection/korvane-detect.ps1"),
    Row("cmd pair", "all users", "cmd/korvane-machine-install.cmd", "korvane-machine-install.cmd",
        "korvane-machine-uninstall.cmd",
        "0 / 1618 / 1603", "0 / 1618 / 1603", "%SystemRoot%\\Logs\\Software\\korvane-machine.log", "detection/korvane-detect.ps1"),
    Row("cmd", "per user", "cmd/korvane-register.cmd", "korvane-register.cmd", "korvane-unregister.cmd",
        "0 / - / 1603", "0 / - / 1603", "%TEMP%\\korvane-cmd.log", ""),
    Row("VBScript logon script", "per user", "vbscript/korvane-logon.vbs", "cscript //nologo korvane-logon.vbs",
        "cscript //nologo korvane-logon.vbs /remove",
        "0 / - / 1603", "0 / - / 1603", "%TEMP%\\korvane-logon.log", ""),
    Row("PowerShell", "per user", "powershell/korvane-register.ps1",
        "powershell -NoProfile -ExecutionPolicy Bypass -File korvane-register.ps1",
        "powershell -NoProfile -ExecutionPolicy Bypass -File korvane-register.ps1 -Remove",
        "0 / - / 1603", "0 / - / 1603", "%TEMP%\\korvane-powershell.log", ""),
]


def row(recipe, scope):
    found = [r for r in ROWS if r.recipe == recipe and r.scope == scope]
    assert len(found) == 1, (recipe, scope)
    return found[0]


def codes(ends, column):
    """The codes a cell "success / retry later / failure" gives in one
    column: codes("0, 3010 / - / 1603", "success") is {0, 3010}."""
    cell = ends.split(" / ")[("success", "retry", "failure").index(column)]
    return {int(c) for c in cell.split(",") if c.strip() not in ("", "-")}
