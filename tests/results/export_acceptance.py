#!/usr/bin/env python3
"""Acceptance test of the four export files, written from their formats alone.

Makes files with hostile names (separators, quotes, markup, controls, bytes that are not UTF-8,
leading "=" and "-", long paths), each twice so that a search of identical files groups them,
runs a headless search that exports every found file (the test program's child process
ExportAcceptance), and reads each export back with the standard parsers, comparing every field
with what the file system reports. Then an export onto a full small file system must keep the
old file byte for byte and leave no temporary file.

Usage: export_acceptance.py <test program>
"""
import csv
import ctypes
import ctypes.util
import datetime
import html.parser
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

PROGRAM = sys.argv[1]
SKIP = 77
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


HOSTILE = [
    b"plain.txt", b"comma,semi;colon.txt", b'quote"inside.txt', b"apos'trophe.txt", b"amp&lt<gt>.txt",
    b"back\\slash.txt", b"tab\there.txt", b"cr\rname.txt", b"lf\nname.txt", b"ctrl\x01\x1f.txt",
    b"=SUM(A1).txt", b"-minus.txt", b"+plus.txt", b"@at.txt", b"latin1-\xe9\xff.txt", b"utf8-\xc3\xa9\xe2\x82\xac.txt",
    b"bad-\x80\xfe.txt", b"<script>alert(1)<\x2fscript>.txt".replace(b"/", b"_"),
]


def make_tree(root):
    """Two copies of each file in two folders; one long path. Returns {path bytes: content}."""
    made = {}
    long_dir = os.path.join(root, b"long")
    # About 4,000 bytes of path in folders of 200 bytes.
    d = long_dir
    while len(d) < 3800:
        d = os.path.join(d, b"d" * 200)
    os.makedirs(d)
    dirs = [os.path.join(root, b"one"), os.path.join(root, b"two\xff,;&<"), d]
    for x in dirs[:2]:
        os.makedirs(x, exist_ok=True)
    for n, name in enumerate(HOSTILE):
        content = b"content %d " % n + name + b"\n" * (n + 1)
        for x in dirs[:2]:
            p = os.path.join(x, name)
            with open(p, "wb") as f:
                f.write(content)
            made[p] = content
    for k in range(2):
        p = os.path.join(d, b"long%d.bin" % k)
        with open(p, "wb") as f:
            f.write(b"long file")
        made[p] = b"long file"
    return made


def run_child(source, out, only=None, extra_env=None):
    env = dict(os.environ)
    env.update({"ZK_EXPORT_SOURCE": os.fsdecode(source), "ZK_EXPORT_OUT": os.fsdecode(out),
                "ZELKORA_HOME": os.fsdecode(os.path.join(out, b"home")), "ZELKORA_TEST": "1",
                "QT_QPA_PLATFORM": "offscreen"})
    if only:
        env["ZK_EXPORT_ONLY"] = os.fsdecode(only)
    env.update(extra_env or {})
    os.makedirs(os.path.join(out, b"home"), exist_ok=True)
    r = subprocess.run([PROGRAM, "--zelkora-child=ExportAcceptance"], env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=600)
    return r.returncode, r.stdout.decode("utf-8", "replace")


def time_text(ns):
    # The exports write UTC in the layout of the stand-in main form (index 1: year/month/day).
    t = datetime.datetime.fromtimestamp(ns // 1_000_000_000, tz=datetime.timezone.utc)
    return t.strftime("%Y/%m/%d %H:%M:%S")


def expected_rows(made):
    """Every file as (folder, name, size, atime, mtime) texts; names with U+FFFD for bytes that
    are not UTF-8 (HTML, XML) and exact surrogate-escaped text (CSV, JSON)."""
    rows = {}
    for p in made:
        st = os.stat(p)
        folder, name = os.path.split(p)
        rows[p] = {"folder": folder, "name": name, "size": str(st.st_size), "atime": time_text(st.st_atime_ns),
                   "mtime": time_text(st.st_mtime_ns)}
    return rows


def replaced(b):
    """Bytes as the text formats that cannot hold them show them: one U+FFFD per bad byte."""
    return b.decode("utf-8", "replace")


def xml_text(b):
    s = replaced(b)
    return "".join("\ufffd" if (ord(c) < 0x20 and c not in "\t\n\r") else c for c in s)


def check_csv(path, rows):
    data = open(path, "rb").read()
    check(data.startswith(b"\xff\xfe"), "CSV starts with the byte-order mark")
    # The bytes of a name that are not UTF-8 are lone surrogates in the UTF-16 text.
    text = data[2:].decode("utf-16-le", "surrogatepass")
    records = list(csv.reader(io.StringIO(text, newline="")))
    check(records[0] == ["GroupId", "Path", "Filename", "Creation Time", "Last Access Time", "Last Write Time",
                         "File size (bytes)", "Dimension (pixels)", "Duration (ms)"], "CSV header")
    body = records[1:]
    check(all(len(r) == 9 for r in body), "every CSV line has nine columns")
    seen = {}
    for r in body:
        seen[(r[1], r[2])] = r
    for p, e in rows.items():
        key = (e["folder"].decode("utf-8", "surrogateescape"), e["name"].decode("utf-8", "surrogateescape"))
        r = seen.get(key)
        check(r is not None, "CSV holds %r exactly" % (p,))
        if r:
            check(r[6] == e["size"] and r[5] == e["mtime"] and r[4] == e["atime"], "CSV fields of %r: %r" % (p, r))
            check(r[7] == "" and r[8] == "", "CSV media columns of an any-file item are empty")
    check(len(body) == len(rows), "CSV has one line per file (%d, %d)" % (len(body), len(rows)))


class Table(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows, self.row, self.cell, self.title, self.in_title = [], None, None, "", False

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.row = []
            self.rows.append(self.row)
        elif tag in ("td", "th"):
            self.cell = []
        elif tag == "title":
            self.in_title = True
        elif tag not in ("html", "head", "meta", "style", "body", "center", "table"):
            failures.append("HTML has an unexpected tag %r" % tag)

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None:
            self.row.append("".join(self.cell))
            self.cell = None
        if tag == "title":
            self.in_title = False

    def handle_data(self, data):
        if self.cell is not None:
            self.cell.append(data)
        if self.in_title:
            self.title += data


def check_html(path, rows):
    raw = open(path, "rb").read()
    check(raw.startswith(b"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\""), "HTML doctype")
    t = Table()
    t.feed(raw.decode("utf-8"))
    t.close()
    check(t.title.startswith("Results "), "HTML title")
    body = t.rows[1:]
    check(all(len(r) == 9 for r in body), "every HTML row has nine cells")
    seen = {(r[1], r[2]): r for r in body}
    for p, e in rows.items():
        r = seen.get((replaced(e["folder"]), replaced(e["name"])))
        check(r is not None, "HTML holds %r" % (p,))
        if r:
            check(r[6] == e["size"] and r[5] == e["mtime"], "HTML fields of %r" % (p,))


def check_xml(path, rows):
    root = ET.parse(path).getroot()
    check(root.tag == "Export", "XML root")
    seen = {}
    for g in root.findall("Group"):
        dups = g.findall("Duplicate")
        check(g.get("Num") == str(len(dups)), "XML Num counts the written items")
        for d in dups:
            seen[(d.findtext("Path"), d.findtext("Filename"))] = d
    for p, e in rows.items():
        d = seen.get((xml_text(e["folder"]), xml_text(e["name"])))
        check(d is not None, "XML holds %r" % (p,))
        if d is not None:
            check(d.findtext("FileSize") == e["size"] and d.findtext("LastWriteTime") == e["mtime"],
                  "XML fields of %r" % (p,))


def check_json(path, rows):
    doc = json.load(open(path, encoding="utf-8"))
    seen = {}
    for g in doc["Export"]:
        for d in g["Duplicates"]:
            # Exact names: the escapes give back the surrogate-escaped text, hence the bytes.
            seen[(os.fsencode(d["Path"]), os.fsencode(d["Filename"]))] = d
    for p, e in rows.items():
        d = seen.get((e["folder"], e["name"]))
        check(d is not None, "JSON holds %r exactly" % (p,))
        if d:
            check(d["FileSize"] == e["size"] and d["LastWriteTime"] == e["mtime"], "JSON fields of %r" % (p,))


def full_file_system(work, source):
    """In a private mount namespace: a full tmpfs keeps the old export and gets no temporary file."""
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    CLONE_NEWNS, MS_REC, MS_PRIVATE = 0x00020000, 0x4000, 1 << 18
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            if libc.unshare(CLONE_NEWNS) != 0:
                os._exit(SKIP)
            if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
                os._exit(SKIP)
            small = os.path.join(work, b"small")
            os.makedirs(small)
            if libc.mount(b"tmpfs", small, b"tmpfs", 0, b"size=256k") != 0:
                os._exit(SKIP)
            target = os.path.join(small, b"old.json")
            with open(target, "wb") as f:
                f.write(b"the old export")
            with open(os.path.join(small, b"filler"), "wb", buffering=0) as f:
                try:
                    while True:
                        f.write(b"\0" * 512)
                except OSError:
                    pass
            out = os.path.join(work, b"fullout")
            os.makedirs(out)
            rc, log = run_child(source, out, only=target)
            ok = rc == 0 and open(target, "rb").read() == b"the old export" and \
                sorted(os.listdir(small)) == [b"filler", b"old.json"]
            if not ok:
                print("full file system:", rc, sorted(os.listdir(small)), log[-2000:])
            code = 0 if ok else 1
        except Exception as e:  # the child reports, the parent decides
            print("full file system:", repr(e))
        finally:
            sys.stdout.flush()
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


def main():
    work = tempfile.mkdtemp(prefix="zk-export-").encode()
    try:
        source = os.path.join(work, b"files")
        made = make_tree(source)
        out = os.path.join(work, b"out")
        os.makedirs(out)
        rc, log = run_child(source, out)
        check(rc == 0, "the search and the exports ran (%d)" % rc)
        if rc != 0:
            print(log[-4000:])
            return 1
        rows = expected_rows(made)
        check_csv(os.path.join(out, b"export.csv"), rows)
        check_html(os.path.join(out, b"export.html"), rows)
        check_xml(os.path.join(out, b"export.xml"), rows)
        check_json(os.path.join(out, b"export.json"), rows)
        left = [n for n in os.listdir(out) if n.endswith(b".tmp")]
        check(not left, "no temporary file is left: %r" % left)
        full = full_file_system(work, source)
        if full == SKIP:
            print("full file system: skipped (no private mount namespace here)")
        else:
            check(full == 0, "an export onto a full file system keeps the old file")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
