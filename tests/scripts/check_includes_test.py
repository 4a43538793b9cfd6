#!/usr/bin/env python3
"""The include check on small trees: a sound one passes; a wrong include, a cycle in the table
and a link list that differs from the table each fail with the place named."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check_includes.py")

README = """# Tree

| Folder | What it holds | Includes |
|---|---|---|
| `low/` | the bottom | the system |
| `low/sub/` | a folder inside another | `low/` |
| `high/` | the top | `low/`, `low/sub/` |
"""

CMAKE = """zelkora_folder(low)
zelkora_folder(low/sub DEPENDS low)
zelkora_folder(high DEPENDS low low/sub EXCLUDE main.cpp)
"""

FILES = {
    "low/a.h": "#pragma once\n#include <vector>\n",
    "low/a.cpp": '#include "low/a.h"\n#include "a.h"\n',
    "low/sub/b.h": '#pragma once\n#include "low/a.h"\n',
    "high/c.cpp": '#include "low/sub/b.h"\n#include "low/a.h"\n#include "generated/x.h"\n',
}


def run(changes=None, readme=README, cmake=CMAKE):
    with tempfile.TemporaryDirectory() as root:
        files = dict(FILES, **(changes or {}))
        files["README.md"] = readme
        files["CMakeLists.txt"] = cmake
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)) or root, exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        p = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return p.returncode, p.stderr


def expect(name, got, rc, needles):
    code, err = got
    ok = code == rc and all(n in err for n in needles)
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": rc={code}\n{err}"))
    return ok


cases = [
    ("a sound tree passes", run(), 0, []),
    ("an include of a folder above fails at its line",
     run({"low/a.cpp": '#include "low/a.h"\n\n#include "high/c.h"\n', "high/c.h": "#pragma once\n"}), 1,
     ['low/a.cpp:3: includes "high/c.h" of high/; low/ may include only no other folder']),
    ("a sub-folder is its own folder", run({"low/a.h": '#pragma once\n#include "low/sub/b.h"\n'}), 1,
     ['low/a.h:2: includes "low/sub/b.h" of low/sub/']),
    ("a cycle in the table fails",
     run(readme=README.replace("| `low/` | the bottom | the system |", "| `low/` | the bottom | `high/` |"),
         cmake=CMAKE.replace("zelkora_folder(low)", "zelkora_folder(low DEPENDS high)")), 1,
     ["the layer table has a cycle: high/ -> low/ -> high/"]),
    ("a link list other than the table fails",
     run(cmake=CMAKE.replace("zelkora_folder(high DEPENDS low low/sub", "zelkora_folder(high DEPENDS low")), 1,
     ["CMakeLists.txt: high links low; the table names low low/sub"]),
    ("a folder without a library fails", run(cmake=CMAKE.replace("zelkora_folder(low/sub DEPENDS low)\n", "")), 1,
     ["CMakeLists.txt: no zelkora_folder(low/sub ...) library"]),
]
results = [expect(*c) for c in cases]
sys.exit(0 if all(results) else 1)
