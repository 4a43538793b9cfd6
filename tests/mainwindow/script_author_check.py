#!/usr/bin/env python3
"""The exports of unattended runs read back as a script author reads them: each format by an
independent standard reader, every path of every set recovered and compared with jdupes.

  script_author_check.py tree <root>
      makes the hostile tree: sets of identical files whose folder and file names hold commas,
      quotes, semicolons, TAB, LF, leading = + - @, <script>, ]]>, backslashes, 250-byte names,
      accents, CJK, emoji and bytes that are not UTF-8; distinct files of the same sizes beside.
  script_author_check.py sets <root> <sets.json>
      the sets of `jdupes -r -q -0 <root>`, as hex paths (taken before a run changes the tree).
  script_author_check.py exports <sets.json> <csv> <html> <xml> <json>
      every export holds exactly the sets of jdupes: the CSV (UTF-16 decoded with surrogatepass,
      read by csv) and the JSON byte for byte; HTML (html.parser) and XML (ElementTree), which
      show bytes that are not UTF-8 as U+FFFD, in that shown form.
  script_author_check.py selected <sets.json> <folder> <csv>
      the CSV holds exactly the set members at or below the folder (bytes), in their sets.
  script_author_check.py kept <sets.json> <xdg data home>
      each set keeps exactly one file, whole, and the Trash holds every other one.

Exit code 0 when every check holds; each failure is printed.
"""
import csv
import html.parser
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


FOLDERS = [
    b"plain", b"comma,dir", b'quote"dir', b"semi;dir", b"tab\tdir", b"lf\ndir", b"=eq(1)", b"+plus", b"-minus",
    b"@at", b"<script>alert(1)<_script>", b"cdata]]>end", b"back\\slash", "caf\u00e9".encode(),
    "\u65e5\u672c\u8a9e".encode(), "emoji\U0001F600".encode(), b"bad\xff", b"bad\xfe", b"L" * 250,
    b"amp&amp;lt", b"'apos'",
]
NAMES = [
    b"a,b.txt", b'say "hi".txt', b"x;y;z.csv", b"tab\there.bin", b"line\nbreak.bin", b"=SUM(A1)", b"+cmd",
    b"-rf", b"@import", b"<script>alert(2)<_script>.html", b"]]><x>.xml", b"back\\slash\\.bin",
    "r\u00e9sum\u00e9.doc".encode(), "\u65e5\u672c\u8a9e.txt".encode(), "\U0001F600\U0001F4F7.jpg".encode(),
    b"badname\xff.txt", b"badname\xfe.txt", b"mixed\xc3\xa9\xe9.txt", b"cr\rname", b"n" * 240,
    b"&lt;not-a-tag&gt;", b"\\u0041json", b"ctrl\x01\x1f",
]
SETS = 42


def name_of(base, k, i):
    """The base name with the set and copy numbers, never past 250 bytes."""
    tag = b".%d.%d" % (k, i)
    return base[: 250 - len(tag)] + tag


def make_tree(root):
    files = 0
    for k in range(SETS):
        content = (b"set %d " % k) * (40 + k)
        for i in range(2 + k % 3):
            folder = os.path.join(root, FOLDERS[(k + 5 * i) % len(FOLDERS)], FOLDERS[(k * 7 + i) % len(FOLDERS)])
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, name_of(NAMES[(k * 3 + i) % len(NAMES)], k, i)), "wb") as f:
                f.write(content)
            files += 1
        # Same size, other content: in no set.
        folder = os.path.join(root, FOLDERS[k % len(FOLDERS)])
        with open(os.path.join(folder, name_of(b"alone", k, 0)), "wb") as f:
            f.write(content[:-1] + b"!")
    # The two names that differ only in a byte that is not UTF-8, side by side in two sets.
    d = os.path.join(root, b"pair")
    os.makedirs(d, exist_ok=True)
    for n, b in enumerate((b"\xff", b"\xfe")):
        for copy in range(2):
            with open(os.path.join(d, b"bad" + b + b"name%d.txt" % copy), "wb") as f:
                f.write(b"pair content %d\n" % n)
            files += 1
    print("%d files in %d sets" % (files, SETS + 2))
    return 0


def jdupes_sets(root):
    out = subprocess.run(["jdupes", "-r", "-q", "-0", root], stdout=subprocess.PIPE, check=True).stdout
    sets = []
    for block in out.split(b"\0\0"):
        paths = [p for p in block.split(b"\0") if p]
        if paths:
            sets.append(sorted(paths))
    return sorted(sets)


def load_sets(path):
    return sorted(sorted(bytes.fromhex(p) for p in s) for s in json.load(open(path)))


def shown(b):
    """How HTML shows a name's bytes: one U+FFFD per byte that is not UTF-8."""
    return b.decode("utf-8", "replace")


def xml_shown(b):
    return "".join("\ufffd" if (ord(c) < 0x20 and c not in "\t\n\r") else c for c in shown(b))


def exact(text):
    return text.encode("utf-8", "surrogateescape")


def as_sets(groups):
    return sorted(sorted(g) for g in groups.values())


def csv_groups(path):
    data = open(path, "rb").read()
    check(data.startswith(b"\xff\xfe"), "CSV starts with the byte-order mark")
    records = list(csv.reader(io.StringIO(data[2:].decode("utf-16-le", "surrogatepass"), newline="")))
    check(records and records[0] == ["GroupId", "Path", "Filename", "Creation Time", "Last Access Time",
                                     "Last Write Time", "File size (bytes)", "Dimension (pixels)",
                                     "Duration (ms)"], "CSV header")
    groups = {}
    for r in records[1:]:
        check(len(r) == 9, "a CSV record has nine fields: %r" % (r,))
        groups.setdefault(r[0], []).append(exact(r[1] + "/" + r[2]))
    return groups


class Rows(html.parser.HTMLParser):
    ALLOWED = {"html", "head", "title", "meta", "style", "body", "center", "table", "tr", "th", "td"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows, self.row, self.cell = [], None, None

    def handle_starttag(self, tag, attrs):
        check(tag in self.ALLOWED, "HTML has only the table's own tags, not %r" % tag)
        if tag == "tr":
            self.row = []
            self.rows.append(self.row)
        elif tag in ("td", "th"):
            self.cell = []

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None:
            self.row.append("".join(self.cell))
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell.append(data)


def html_groups(path):
    p = Rows()
    p.feed(open(path, "rb").read().decode("utf-8"))
    p.close()
    check(p.rows and p.rows[0][:3] == ["GroupId", "Path", "Filename"], "HTML header row")
    groups = {}
    for r in p.rows[1:]:
        check(len(r) == 9, "an HTML row has nine cells: %r" % (r,))
        groups.setdefault(r[0], []).append(r[1] + "/" + r[2])
    return groups


def xml_groups(path):
    root = ET.parse(path).getroot()
    check(root.tag == "Export", "XML root")
    groups = {}
    for g in root.findall("Group"):
        dups = g.findall("Duplicate")
        check(g.get("Num") == str(len(dups)), "XML Num counts the written items")
        groups[g.get("Id")] = [d.findtext("Path") + "/" + d.findtext("Filename") for d in dups]
    return groups


def json_groups(path):
    doc = json.load(open(path, encoding="utf-8"))
    groups = {}
    for g in doc["Export"]:
        items = [exact(d["Path"] + "/" + d["Filename"]) for d in g["Duplicates"]]
        check(int(g["Num"]) >= len(items), "JSON Num counts the group's items")
        if items:
            groups[g["GroupId"]] = items
    return groups


def compare(what, got, want):
    missing = [s for s in want if s not in got]
    extra = [s for s in got if s not in want]
    check(not missing and not extra, "%s: exactly the sets of jdupes (%d sets; missing %r, extra %r)" %
          (what, len(want), missing[:3], extra[:3]))


def check_exports(sets_file, csv_path, html_path, xml_path, json_path):
    want = load_sets(sets_file)
    check(len(want) >= 40, "jdupes finds the sets of the tree (%d)" % len(want))
    compare("CSV", as_sets(csv_groups(csv_path)), want)
    compare("JSON", as_sets(json_groups(json_path)), want)
    compare("HTML", as_sets(html_groups(html_path)), sorted(sorted(shown(p) for p in s) for s in want))
    compare("XML", as_sets(xml_groups(xml_path)), sorted(sorted(xml_shown(p) for p in s) for s in want))


def below(path, folder):
    return path.startswith(folder.rstrip(b"/") + b"/")


def check_selected(sets_file, folder, csv_path):
    want = [sorted(p for p in s if below(p, folder)) for s in load_sets(sets_file)]
    want = sorted(s for s in want if s)
    check(want, "the folder holds members of sets")
    compare("CSV of the folder's items", as_sets(csv_groups(csv_path)), want)


def trashed(xdg):
    infos = set()
    info_dir = os.path.join(xdg, b"Trash", b"info")
    if os.path.isdir(info_dir):
        for n in os.listdir(info_dir):
            for line in open(os.path.join(info_dir, n), "rb").read().split(b"\n"):
                if line.startswith(b"Path="):
                    infos.add(urllib.parse.unquote_to_bytes(line[5:].decode("ascii")))
    return infos


def check_kept(sets_file, xdg):
    infos = trashed(xdg)
    for s in load_sets(sets_file):
        left = [p for p in s if os.path.lexists(p)]
        check(len(left) == 1, "one copy of each set stays: %r" % left)
        for p in s:
            if p not in left:
                check(p in infos, "an other copy is in the Trash: %r" % p)


def main(argv):
    cmd, args = argv[1], [os.fsencode(a) for a in argv[2:]]
    if cmd == "tree":
        return make_tree(args[0])
    if cmd == "sets":
        sets = jdupes_sets(args[0])
        with open(args[1], "w") as f:
            json.dump([[p.hex() for p in s] for s in sets], f)
        print("%d sets" % len(sets))
        return 0
    if cmd == "exports":
        check_exports(*args)
    elif cmd == "selected":
        check_selected(*args)
    elif cmd == "kept":
        check_kept(*args)
    else:
        check(False, "unknown command " + cmd)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
