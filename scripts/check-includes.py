#!/usr/bin/env python3
"""Checks the includes of the registration's files: no system header (only
the C++ library and the platform contract), and no include that runs back
up, which shows as a cycle between two files' headers and sources."""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
LOGIC = os.path.join(ROOT, "registration")
ALLOWED_OURS = ("registration/", "platform/platform.h", "platform/unicode.h", "korvane_version.h")
# The C++ library's headers the logic may use; a system's headers never.
CPP_LIBRARY = {"algorithm", "cstddef", "cstdint", "cstdlib", "exception", "functional", "limits", "map", "memory",
               "new", "optional", "set", "stdexcept", "string", "string_view", "utility", "vector"}


def main():
    faults = []
    graph = {}
    for name in sorted(os.listdir(LOGIC)):
        if not name.endswith((".h", ".cc")):
            continue
        module = name.rsplit(".", 1)[0]
        text = open(os.path.join(LOGIC, name), encoding="utf-8").read()
        for header in re.findall(r'#include <([^>]+)>', text):
            if header not in CPP_LIBRARY:
                faults.append("registration/%s includes <%s>, no header of the C++ library it may use" % (name, header))
        for header in re.findall(r'#include "([^"]+)"', text):
            if not header.startswith(ALLOWED_OURS):
                faults.append('registration/%s includes "%s"' % (name, header))
            found = re.match(r"registration/([a-z_]+)\.h$", header)
            if found and found.group(1) != module:
                graph.setdefault(module, set()).add(found.group(1))
    for module in sorted(graph):
        for below in sorted(graph[module]):
            seen, stack = set(), [below]
            while stack:
                current = stack.pop()
                if current == module:
                    faults.append("registration/%s includes %s.h, which leads back to it" % (module, below))
                    break
                if current not in seen:
                    seen.add(current)
                    stack.extend(graph.get(current, ()))
    for fault in faults:
        print(fault)
    if faults:
        sys.exit(1)
    print("registration/: %d files, no system header, no include back up" % len(graph))


if __name__ == "__main__":
    main()
