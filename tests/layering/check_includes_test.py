#!/usr/bin/env python3
"""Runs the include checker on a small fixture tree (tests/layering/fixture)
and on variations of it, and checks that it names exactly the includes that
break the rules, and refuses rule files it cannot trust."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
CHECKER = os.path.join(REPO, "tools", "layering", "check_includes.py")
FIXTURE = os.path.join(HERE, "fixture")

# name, files written over a copy of the fixture (None deletes the file),
# expected exit status, texts the output must hold, texts it must not hold.
CASES = [
    ("the fixture's backend include in program logic is named", {}, 1,
     ['src/logic/layered.cpp:4: #include "backend/system.h"'],
     ["src/entry/main.cpp", "src/backend/system.h", "clean.h:2", "rules.txt:5"]),
    ("a tree without the bad include passes", {"src/logic/layered.cpp": "#include <string>\n"}, 0,
     ["files keep to rules.txt"], ["not allowed"]),
    ("an OS header deep in a checked folder is named",
     {"src/logic/layered.cpp": None, "src/logic/deep/net.cpp": "#include <vector>\n#include <sys/socket.h>\n"}, 1,
     ["src/logic/deep/net.cpp:2: #include <sys/socket.h>"], ["src/logic/deep/net.cpp:1"]),
    ("an OS header spelled with quotes is still the OS header",
     {"src/logic/layered.cpp": '#include "windows.h"\n'}, 1,
     ['src/logic/layered.cpp:1: #include "windows.h"'], []),
    ("an exception covers only the file it names",
     {"src/logic/layered.cpp": None, "src/entry/other.cpp": '#include "backend/system.h"\n'}, 1,
     ['src/entry/other.cpp:1: #include "backend/system.h"'], ["src/entry/main.cpp"]),
    ("an exception nothing needs any more is named",
     {"src/logic/layered.cpp": None, "src/entry/main.cpp": '#include "logic/clean.h"\n'}, 1,
     ['allow src/entry/main.cpp "backend/**" is no longer needed'], []),
    ("an exception without a reason is refused",
     {"rules.txt": 'check src/**\ndeny <windows.h>\nallow src/entry/main.cpp "backend/**"\n'}, 2,
     ["needs a reason"], []),
    ("an unknown directive is refused",
     {"rules.txt": "check src/**\nforbid <windows.h>\n"}, 2, ["unknown directive 'forbid'"], []),
    ("a check that matches no file is named",
     {"rules.txt": "check src/logic/** src/gone/**\ndeny <windows.h>\n"}, 1,
     ["check src/gone/** matches no file"], []),
]


def run_checker(root: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, CHECKER, "--root", root, "--rules", os.path.join(root, "rules.txt")],
                          capture_output=True, text=True, check=False)


class CheckIncludesTest(unittest.TestCase):
    def test_cases(self) -> None:
        for name, overlay, status, present, absent in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                root = os.path.join(tmp, "tree")
                shutil.copytree(FIXTURE, root)
                for path, text in overlay.items():
                    full = os.path.join(root, path)
                    if text is None:
                        os.remove(full)
                        continue
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    with open(full, "w", encoding="utf-8") as out:
                        out.write(text)
                result = run_checker(root)
                output = result.stdout + result.stderr
                self.assertEqual(result.returncode, status, output)
                for text in present:
                    self.assertIn(text, output)
                for text in absent:
                    self.assertNotIn(text, output)


if __name__ == "__main__":
    unittest.main()
