#!/usr/bin/env python3
"""Checks that the include graph of src/ is layered.

Usage: check_includes.py [SRC_DIR]   (default: src/ beside this script's folder)

Each folder of src/ is a node; an #include "folder/file.h" from a file in
another folder is an arrow. The rules:
  - formats/ is a leaf: the file layouts and name tables, which include
    nothing from another folder;
  - objects/ is the bottom layer: it includes nothing from another folder
    but formats/;
  - pkgbuild/ and compiler/, which build packages beside the machine,
    stand on what STANDS_ON names and nothing else;
  - no cycle of folders. Of the execution layer (interpreter, builtins,
    printer, native), only the includes in ALLOWED_UPWARD may go against
    its order, and they alone close its cycles: built-in functions start
    script calls, and the printer's and native/'s built-in functions are
    rows of the built-in table.
Prints every broken rule with the include lines behind it; exit code 1 then.
"""
import os
import re
import sys

LEAF = "formats"
BOTTOM = "objects"
# The folders a package builder may include, besides its own.
STANDS_ON = {
    "pkgbuild": {"objects", "formats"},
    "compiler": {"pkgbuild", "objects", "formats"},
}
# (folder, header it may include against the order)
ALLOWED_UPWARD = {
    ("builtins", "interpreter/calls.h"),  # PushFunction: built-ins start script calls
    ("printer", "builtins/igfn_table.h"),  # Print, Write, _PrintFrameMap are its rows
    ("native", "builtins/igfn_table.h"),  # _Win32LoadLibrary, _Win32FreeLibrary are its rows
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"(([^/"]+)/[^"]+)"')


def read_graph(src):
    edges = {}  # (from, to) -> ["file:line", ...]
    folders = set()
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        folders.add(folder)
        for root, _, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".c")):
                    continue
                file = os.path.join(root, name)
                with open(file, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m and m.group(2) != folder and (folder, m.group(1)) not in ALLOWED_UPWARD:
                            where = "%s:%d" % (os.path.relpath(file, os.path.dirname(src)), number)
                            edges.setdefault((folder, m.group(2)), []).append(where)
    return folders, edges


def cycles(folders, edges):
    """Strongly connected components with more than one folder (Tarjan)."""
    succ = {f: sorted({b for (a, b) in edges if a == f and b in folders}) for f in folders}
    index, low, stack, on_stack, out = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in succ[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = set()
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.add(w)
                if w == v:
                    break
            if len(component) > 1:
                out.append(component)

    for f in sorted(folders):
        if f not in index:
            visit(f)
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src"))
    folders, edges = read_graph(src)
    problems = []
    for (a, b), where in sorted(edges.items()):
        if a == LEAF:
            problems.append("%s/ is a leaf but includes %s/:\n  %s" % (a, b, "\n  ".join(where)))
        elif a in STANDS_ON and b not in STANDS_ON[a]:
            problems.append("%s/ stands on %s only but includes %s/:\n  %s"
                            % (a, ", ".join(x + "/" for x in sorted(STANDS_ON[a])), b, "\n  ".join(where)))
        elif a == BOTTOM and b != LEAF:
            problems.append("%s/ is the bottom layer but includes %s/:\n  %s" % (a, b, "\n  ".join(where)))
    for component in cycles(folders, edges):
        names = ", ".join(sorted(component))
        lines = []
        for (a, b), where in sorted(edges.items()):
            if a in component and b in component:
                lines += ["%s -> %s: %s" % (a, b, w) for w in where]
        problems.append("include cycle through %s:\n  %s" % (names, "\n  ".join(lines)))
    for p in problems:
        print(p)
    if problems:
        return 1
    print("include graph of %s is layered (%d folders)" % (os.path.relpath(src), len(folders)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
