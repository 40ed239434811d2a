#!/usr/bin/env python3
"""Checks that the include graph of src/ is layered.

Usage: check_includes.py [SRC_DIR]   (default: src/ beside this script's folder)

Each folder of src/ is a node; an #include "folder/file.h" from a file in
another folder is an arrow. The rules:
  - formats/ is a leaf: the file layouts and name tables, which include
    nothing from another folder;
  - objects/ is the bottom layer: it includes nothing from another folder
    but formats/;
  - no cycle of folders, except among the execution layer (interpreter,
    builtins, printer, native), whose folders may include each other both
    ways: built-in functions start script calls by design.
Prints every broken rule with the include lines behind it; exit code 1 then.
"""
import os
import re
import sys

LEAF = "formats"
BOTTOM = "objects"
EXECUTION_LAYER = {"interpreter", "builtins", "printer", "native"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^/"]+)/[^"]+"')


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
                        if m and m.group(1) != folder:
                            where = "%s:%d" % (os.path.relpath(file, os.path.dirname(src)), number)
                            edges.setdefault((folder, m.group(1)), []).append(where)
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
        elif a == BOTTOM and b != LEAF:
            problems.append("%s/ is the bottom layer but includes %s/:\n  %s" % (a, b, "\n  ".join(where)))
    for component in cycles(folders, edges):
        if component <= EXECUTION_LAYER:
            continue
        names = ", ".join(sorted(component))
        lines = []
        for (a, b), where in sorted(edges.items()):
            if a in component and b in component and not (a in EXECUTION_LAYER and b in EXECUTION_LAYER):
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
