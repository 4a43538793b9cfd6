#!/usr/bin/env python3
"""Holds the library folders to the README's layer table.

Reads the table (rows `| `folder/` | what it holds | includes |`), then fails, naming the file
and line, on each `#include "..."` of a folder's sources that reaches a folder its row does not
name; also when the table's graph has a cycle, names a folder it does not list, or when a
folder's `zelkora_folder(...)` call in CMakeLists.txt links other folders than its row names.

Usage: python3 scripts/check_includes.py [source tree]   (the repository by default)
"""
import os
import re
import sys

ROW = re.compile(r"^\|\s*`([a-z0-9_/]+/)`\s*\|.*\|\s*([^|]*?)\s*\|\s*$")
FOLDER = re.compile(r"`([a-z0-9_/]+)/`")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
CMAKE_FOLDER = re.compile(r"^\s*zelkora_folder\(([^)]*)\)", re.M)
SOURCE = re.compile(r"\.(h|hpp|cpp|cc|c)$")


def read_table(readme):
    table = {}
    with open(readme, encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line.rstrip("\n"))
            if m:
                table[m.group(1).rstrip("/")] = set(FOLDER.findall(m.group(2)))
    return table


def folder_of(path, folders):
    """The table folder a repository path belongs to (the longest that holds it), or None."""
    best = None
    for f in folders:
        if (path == f or path.startswith(f + "/")) and (best is None or len(f) > len(best)):
            best = f
    return best


def find_cycle(table):
    state = {}

    def visit(node, trail):
        state[node] = 1
        for nxt in sorted(table.get(node, ())):
            if state.get(nxt) == 1:
                return trail + [node, nxt]
            if nxt not in state:
                found = visit(nxt, trail + [node])
                if found:
                    return found
        state[node] = 2
        return None

    for node in sorted(table):
        if node not in state:
            found = visit(node, [])
            if found:
                return found[found.index(found[-1]):]
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    table = read_table(os.path.join(root, "README.md"))
    errors = []
    if not table:
        errors.append("README.md: no layer table found")
    for folder, allowed in sorted(table.items()):
        for other in sorted(allowed - set(table)):
            errors.append(f"README.md: {folder}/ names {other}/, which the table does not list")
    cycle = find_cycle(table)
    if cycle:
        errors.append("README.md: the layer table has a cycle: " + " -> ".join(f + "/" for f in cycle))

    # Every include of every folder's own sources (a sub-folder that is a folder of its own is
    # checked as that folder).
    checked = 0
    for folder in sorted(table):
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            errors.append(f"README.md: {folder}/ does not exist")
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            rel_dir = os.path.relpath(dirpath, root).replace(os.sep, "/")
            if folder_of(rel_dir, table) != folder:
                continue
            for name in sorted(filenames):
                if not SOURCE.search(name):
                    continue
                rel = f"{rel_dir}/{name}"
                with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        checked += 1
                        target = m.group(1)
                        beside = os.path.normpath(os.path.join(rel_dir, target)).replace(os.sep, "/")
                        if os.path.exists(os.path.join(root, beside)):
                            target = beside
                        to = folder_of(target, table)
                        if to is None:
                            top = target.split("/")[0]
                            if "/" in target and os.path.isdir(os.path.join(root, top)):
                                errors.append(f"{rel}:{number}: includes \"{m.group(1)}\", outside the library folders")
                            continue
                        if to != folder and to not in table[folder]:
                            may = ", ".join(f + "/" for f in sorted(table[folder])) or "no other folder"
                            errors.append(f"{rel}:{number}: includes \"{m.group(1)}\" of {to}/; "
                                          f"{folder}/ may include only {may}")

    # The link rules of CMakeLists.txt are the table's.
    cmake_path = os.path.join(root, "CMakeLists.txt")
    with open(cmake_path, encoding="utf-8") as f:
        cmake = f.read()
    linked = {}
    for m in CMAKE_FOLDER.finditer(cmake):
        words = m.group(1).split()
        deps, mode = set(), None
        for w in words[1:]:
            if w in ("DEPENDS", "EXCLUDE"):
                mode = w
            elif mode == "DEPENDS":
                deps.add(w)
        linked[words[0]] = deps
    for folder in sorted(table):
        if folder not in linked:
            errors.append(f"CMakeLists.txt: no zelkora_folder({folder} ...) library")
        elif linked[folder] != table[folder]:
            errors.append(f"CMakeLists.txt: {folder} links {' '.join(sorted(linked[folder])) or 'nothing'}; "
                          f"the table names {' '.join(sorted(table[folder])) or 'nothing'}")
    for folder in sorted(set(linked) - set(table)):
        errors.append(f"CMakeLists.txt: zelkora_folder({folder} ...) is not in the README's table")

    for e in errors:
        print(e, file=sys.stderr)
    if errors:
        print(f"include check: {len(errors)} problem(s)", file=sys.stderr)
        return 1
    print(f"include check: {checked} includes of {len(table)} folders follow the layer table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
