#!/usr/bin/env python3
"""check_includes.py run on small trees: it fails on an include loop in any
library and on an upward include, and passes a tree that has neither."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_includes.py")


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, "src", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckIncludes(unittest.TestCase):
    def test_cases(self):
        cases = [
            # A loop closed by a source file, in the top library.
            ({"cli/a.h": '#include "cli/b.h"\n', "cli/b.h": "", "cli/b.cpp": '#include "cli/a.h"\n'},
             1, "include loop in cli: cli/a <-> cli/b"),
            # Through three modules and two folders of a middle library.
            ({"tools/x/a.h": '#include "tools/y/b.h"\n', "tools/y/b.h": '#include "tools/c.h"\n',
              "tools/c.cpp": '#include "tools/x/a.h"\n'},
             1, "include loop in tools: tools/c <-> tools/x/a <-> tools/y/b"),
            ({"core/a.h": '#include "cli/b.h"\n', "cli/b.h": ""},
             1, "core/a includes cli/b: core may not include cli"),
            # One direction only, a lower library included: no breach.
            ({"cli/a.cpp": '#include "cli/b.h"\n#include "core/c.h"\n', "cli/b.h": "", "core/c.h": ""},
             0, "layers hold: 3 modules, no include loop in any library"),
        ]
        for files, status, line in cases:
            with self.subTest(line=line):
                code, out = run_check(files)
                self.assertEqual(code, status, out)
                self.assertIn(line + "\n", out)


if __name__ == "__main__":
    unittest.main()
