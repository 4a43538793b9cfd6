#!/usr/bin/env python3
"""Checks an unattended run from the outside, written from the export formats and the freedesktop
trash layout alone.

  unattended_check.py snapshot <tree> <snapshot.json>
      finds the sets of identical files of the tree (sha256) before the run.
  unattended_check.py check <snapshot.json> <tree> <xdg data home> <mode> [<csv> <json> <xml>]
      after the run. Mode "first-kept": every set keeps its first file in path order, the others
      are in the Trash and the exports hold what the run was asked for; "last-kept": every set
      keeps exactly one file, every other one is in the Trash; "none-trashed": the tree is as it
      was and the Trash holds none of its files.

Exit code 0 when every check holds; each failure is printed.
"""
import csv
import hashlib
import io
import json
import os
import subprocess
import sys
import urllib.parse
import xml.etree.ElementTree as ET

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def snapshot(tree, out):
    by_digest = {}
    for folder, dirs, files in os.walk(tree.encode() if isinstance(tree, str) else tree):
        for name in files:
            p = os.path.join(folder, name)
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            by_digest.setdefault(digest(p), []).append(p)
    sets = {d: sorted(p.hex() for p in ps) for d, ps in by_digest.items() if len(ps) >= 2}
    with open(out, "w") as f:
        json.dump(sets, f)
    return 0


def replaced(b):
    """Bytes as the text formats that cannot hold them show them."""
    return b.decode("utf-8", "replace")


def xml_text(b):
    s = replaced(b)
    return "".join("\ufffd" if (ord(c) < 0x20 and c not in "\t\n\r") else c for c in s)


def trashed_paths(xdg, tree):
    """The original paths of the Trash's entries below the tree: trash-list's lines, and each
    .trashinfo's Path= (percent-encoded bytes) for the names a line cannot carry."""
    env = dict(os.environ, XDG_DATA_HOME=os.fsdecode(xdg))
    listed = set()
    r = subprocess.run(["trash-list"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    prefix = tree + b"/"
    for line in r.stdout.split(b"\n"):
        # "YYYY-MM-DD HH:MM:SS /original/path"
        p = line[20:]
        if p.startswith(prefix):
            listed.add(p)
    infos = set()
    info_dir = os.path.join(xdg, b"Trash", b"info")
    if os.path.isdir(info_dir):
        for n in os.listdir(info_dir):
            with open(os.path.join(info_dir, n), "rb") as f:
                for line in f.read().split(b"\n"):
                    if line.startswith(b"Path="):
                        p = urllib.parse.unquote_to_bytes(line[5:].decode("ascii"))
                        if p.startswith(prefix):
                            infos.add(p)
    return listed, infos


def csv_groups(path):
    data = open(path, "rb").read()
    check(data.startswith(b"\xff\xfe"), "CSV starts with the byte-order mark")
    records = list(csv.reader(io.StringIO(data[2:].decode("utf-16-le", "surrogatepass"), newline="")))
    check(records and records[0][:3] == ["GroupId", "Path", "Filename"], "CSV header")
    groups = {}
    for r in records[1:]:
        groups.setdefault(r[0], []).append((r[1] + "/" + r[2]).encode("utf-8", "surrogateescape"))
    return groups


def json_groups(path):
    doc = json.load(open(path, encoding="utf-8"))
    groups = {}
    for g in doc["Export"]:
        items = [os.fsencode(d["Path"]) + b"/" + os.fsencode(d["Filename"]) for d in g["Duplicates"]]
        if items:
            groups[g["GroupId"]] = items
    return groups


def xml_items(path):
    root = ET.parse(path).getroot()
    check(root.tag == "Export", "XML root")
    out = []
    for g in root.findall("Group"):
        for d in g.findall("Duplicate"):
            out.append(d.findtext("Path") + "/" + d.findtext("Filename"))
    return out


def main_check(args):
    snap, tree, xdg, mode = args[0], os.fsencode(args[1]), os.fsencode(args[2]), args[3]
    sets = {d: [bytes.fromhex(p) for p in ps] for d, ps in json.load(open(snap)).items()}
    check(len(sets) > 0, "the tree has sets of copies")
    listed, infos = trashed_paths(xdg, tree)
    everything = set(p for ps in sets.values() for p in ps)
    if mode == "first-kept":
        expected_trash = set(p for ps in sets.values() for p in sorted(ps)[1:])
        check(infos == expected_trash, "the Trash holds exactly every copy but the first of each set: %r" %
              sorted(infos ^ expected_trash))
        # trash-list prints text: a name that is not UTF-8 shows with replacement characters.
        shown = set(replaced(p) for p in listed)
        printable = set(replaced(p) for p in expected_trash if b"\n" not in p)
        check(printable <= shown, "trash-list shows them at their original paths: %r" % sorted(printable - shown))
        for d, ps in sets.items():
            first = sorted(ps)[0]
            check(os.path.isfile(first) and digest(first) == d, "the first copy of a set stays whole: %r" % first)
            for p in sorted(ps)[1:]:
                check(not os.path.lexists(p), "a trashed copy is gone from its folder: %r" % p)
        # Export0: every item of every set, each group in path order.
        want = sorted(sorted(ps) for ps in sets.values())
        got = csv_groups(args[4])
        check(sorted(sorted(g) for g in got.values()) == want, "CSV: exactly the sets of the oracle")
        check(all(g == sorted(g) for g in got.values()), "CSV: each group in path order")
        # Export1: the selection, every item but the first of each group.
        want = sorted(sorted(ps)[1:] for ps in sets.values())
        got = json_groups(args[5])
        check(sorted(sorted(g) for g in got.values()) == want, "JSON: every set but its first, exactly")
        # Export2: the selection after the Trash took it.
        check(xml_items(args[6]) == [], "XML: nothing is left selected after the Trash")
    elif mode == "last-kept":
        for d, ps in sets.items():
            left = [p for p in ps if os.path.lexists(p)]
            check(len(left) == 1, "one copy of each set stays: %r" % left)
            for p in left:
                check(digest(p) == d, "the copy that stays is whole: %r" % p)
            for p in ps:
                if p not in left:
                    check(p in infos, "an other copy is in the Trash: %r" % p)
    elif mode == "none-trashed":
        check(not infos and not listed, "nothing of the tree is in the Trash: %r" % sorted(infos | listed))
        for d, ps in sets.items():
            for p in ps:
                check(os.path.isfile(p) and digest(p) == d, "every copy stays whole: %r" % p)
    else:
        check(False, "unknown mode " + mode)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1] == "snapshot":
        sys.exit(snapshot(os.fsencode(sys.argv[2]), sys.argv[3]))
    sys.exit(main_check(sys.argv[2:]))
