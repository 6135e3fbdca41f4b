#!/usr/bin/env python3
"""Checks installers/README.md against what the tests run, and the detection
scripts against each other:

- its deploy table holds exactly the rows of tests/e2e/deploy.py, the table
  the installer test runs: the same command lines, codes, logs, detection;
- every file it links exists, and it links every recipe of installers/;
- each PowerShell detection script uses the version, switches, files, folder
  and mapping of the VBScript of its name (which runs under cscript; no
  PowerShell runs here), the version is the build's, the switches are the
  program's and the files are the ones the recipes install.

  python3 scripts/check-catalogue.py
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RECIPES = os.path.join(ROOT, "installers")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import deploy  # noqa: E402

LINK = re.compile(r"\[[^\]]*\]\(([^)#]+)\)")
faults = []


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read().replace("\r\n", "\n")


def deploy_table(text):
    """The rows of the table below "## Deploy it", as deploy.Row."""
    section = text.split("## Deploy it", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        if not line.startswith("| ["):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split(" | ")]
        if len(cells) != 8:
            faults.append("a deploy row without 8 cells: " + line)
            continue
        recipe, source = re.fullmatch(r"\[(.*)\]\((.*)\)", cells[0]).groups()
        detection = LINK.search(cells[7])
        plain = [c.strip("`") for c in cells[2:7]]
        rows.append(deploy.Row(recipe, cells[1], source, *plain, detection.group(1) if detection else ""))
    return rows


def check_catalogue():
    text = read("installers/README.md")
    lines = text.count("\n")
    if lines >= 250:
        faults.append("installers/README.md has %d lines; keep it under 250" % lines)
    if text.find("## Deploy it") > 2000:
        faults.append("installers/README.md: the deploy table is not on its first screen")
    table = deploy_table(text)
    for row in sorted(set(table) ^ set(deploy.ROWS)):
        where = "the catalogue" if row in table else "tests/e2e/deploy.py"
        faults.append("only %s has the deploy row %s" % (where, row))
    linked = {os.path.normpath(os.path.join("installers", target)) for target in LINK.findall(text)}
    for path in sorted(linked):
        if not os.path.exists(os.path.join(ROOT, path)):
            faults.append("installers/README.md links %s, which is not there" % path)
    shipped = {os.path.relpath(os.path.join(top, name), ROOT)
               for top, _, names in os.walk(RECIPES) for name in names if name != "README.md"}
    for path in sorted(shipped - linked):
        faults.append("installers/README.md does not link %s" % path)


def check_package_readme():
    """The package's README is the model on one screen, its reference and
    the recipes one link away."""
    text = read("package/README.md")
    lines = text.count("\n")
    if lines >= 80:
        faults.append("package/README.md has %d lines; keep it under 80" % lines)
    for target in ("REFERENCE.md", "installers/README.md"):
        if "](%s)" % target not in text:
            faults.append("package/README.md does not link %s" % target)
        elif not os.path.exists(os.path.join(ROOT, "package", target) if target == "REFERENCE.md"
                                else os.path.join(ROOT, target)):
            faults.append("package/README.md links %s, which is not there" % target)


def folder_of(lines, variable, tail):
    """Where a script looks for the program: the environment variables it
    reads, in order, and the folder below them."""
    names = []
    for line in lines:
        for name in re.findall(variable, line):
            if name not in names:
                names.append(name)
    return names, "\\".join(t for line in lines for t in re.findall(tail, line))


def vbs_facts(text):
    mapping = dict(re.findall(r"^\s*Case (-?\d+|Else): installed = (\w+)", text, re.M))
    return {
        "version": re.search(r'^Const Version = "([^"]*)"', text, re.M).group(1),
        "switches": re.search(r'^Const Switches = "([^"]*)"', text, re.M).group(1).split(),
        "files": re.search(r'^Const Files = "([^"]*)"', text, re.M).group(1).split(),
        "folder": folder_of([l for l in text.splitlines() if re.match(r"(If )?folder", l)],
                            r'Environment\("PROCESS"\)\("(\w+)"\)', r'& "\\([^"]+)"'),
        "mapping": {k.lower(): {"True": "yes", "False": "no", "FilesInPlace": "files"}[v.replace("()", "")]
                    for k, v in mapping.items()},
    }


def ps1_facts(text):
    block = re.search(r"\$installed = switch \(\$code\) \{(.*?)\n    \}", text, re.S).group(1)
    mapping = dict(re.findall(r"^\s*(-?\d+|default) \{ (\$true|\$false|FilesInPlace) \}", block, re.M))
    return {
        "version": re.search(r"^\$Version = '([^']*)'", text, re.M).group(1),
        "switches": re.findall(r"'([^']*)'", re.search(r"^\$Switches = (.*)$", text, re.M).group(1)),
        "files": re.findall(r"'([^']*)'", re.search(r"^\$Files = (.*?)\n(?!\s)", text, re.S | re.M).group(1)),
        "folder": folder_of([l for l in text.splitlines() if re.match(r"\$(root|folder) =", l)],
                            r"\$env:(\w+)", r"'([^']+)'"),
        "mapping": {("else" if k == "default" else k): {"$true": "yes", "$false": "no", "FilesInPlace": "files"}[v]
                    for k, v in mapping.items()},
    }


def check_detection():
    project = re.search(r"project\(korvane_register VERSION ([0-9.]+)", read("CMakeLists.txt")).group(1)
    usage = read("registration/help.h")
    installed = set(re.findall(r'Source="\$\(var.KorvaneFiles\)/([^"]+)"', read("installers/msi/korvane.wxs")))
    scripts = sorted(n[:-4] for n in os.listdir(os.path.join(RECIPES, "detection")) if n.endswith(".vbs"))
    if scripts != ["korvane-detect", "korvane-detect-user"]:
        faults.append("detection scripts: %s" % scripts)
    for name in scripts:
        vbs = vbs_facts(read("installers/detection/%s.vbs" % name))
        ps1 = ps1_facts(read("installers/detection/%s.ps1" % name))
        for fact in ("version", "switches", "files", "folder", "mapping"):
            if vbs[fact] != ps1[fact]:
                faults.append("%s: the .vbs has %s %s, the .ps1 %s" % (name, fact, vbs[fact], ps1[fact]))
        if vbs["version"] != project:
            faults.append("%s: version %s, the build's is %s" % (name, vbs["version"], project))
        for switch in vbs["switches"]:
            if "  %s " % switch not in usage:
                faults.append("%s: korvane-register has no switch %s" % (name, switch))
        for missing in sorted(set(vbs["files"]) - installed):
            faults.append("%s: no recipe installs %s" % (name, missing))
        if vbs["mapping"] != {"0": "yes", "-2": "files", "else": "no"}:
            faults.append("%s: the mapping is %s" % (name, vbs["mapping"]))
    # Each tool takes one whole script, so the scopes have one each: alike
    # but for where they look and the switches.
    for ext, scope_line in ((".vbs", r"^(Const Switches|(If )?folder = |' |'$)"),
                            (".ps1", r"^(\$Switches|\$root|\$folder = |# |#$)")):
        bodies = [[l for l in read("installers/detection/%s%s" % (name, ext)).splitlines()
                   if not re.match(scope_line, l)] for name in scripts]
        if bodies[0] != bodies[1]:
            faults.append("the %s detection scripts differ beyond their scope" % ext)
    register = read("installers/powershell/korvane-register.ps1")
    for program in re.findall(r"'(korvane-[a-z-]+\.exe)'", register):
        if program not in installed:
            faults.append("korvane-register.ps1 runs %s, which the package lacks" % program)


def main():
    check_catalogue()
    check_package_readme()
    check_detection()
    for fault in faults:
        print(fault)
    if faults:
        sys.exit(1)
    print("installers/README.md says what the installer test runs; the detection scripts agree; "
          "the package's README is one screen")


if __name__ == "__main__":
    main()
