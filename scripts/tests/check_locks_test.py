#!/usr/bin/env python3
"""scripts/check-locks: which units it picks on a small tree of its own, and
that its compile command fails a unit with a wrong access (an unlocked read,
a wait predicate without the lock, a note the analysis would ignore) and
passes the right one. The compile runs clang on the tree's real mutex
header; skipped when clang is missing."""
import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
_loader = importlib.machinery.SourceFileLoader("check_locks", os.path.join(ROOT, "scripts", "check-locks"))
_spec = importlib.util.spec_from_loader("check_locks", _loader)
check_locks = importlib.util.module_from_spec(_spec)
_loader.exec_module(check_locks)

MUTEX = "platform/base/mutex.h"

FILES = {
    # path: included paths
    MUTEX: [],
    "zone/queue.h": [MUTEX],  # a class with its .cc and a second file of its members
    "zone/queue.cc": ["zone/queue.h"],
    "zone/queue_drain.cc": ["zone/queue.h"],
    "zone/user.cc": ["zone/other.h"],  # uses the class through another header: left out
    "zone/other.h": ["zone/queue.h"],
    "node/far_user.cc": ["zone/queue.h"],  # only uses the class: left out
    "node/template.h": [MUTEX],  # header-only, reached through another header
    "node/holder.h": ["node/template.h"],
    "node/holder.cc": ["node/holder.h"],
    "node/direct.cc": [MUTEX],  # holds annotated code itself
    "node/tests/helper.h": [MUTEX],  # a test helper without a .cc
    "node/tests/a_test.cc": ["node/tests/helper.h"],
    "node/tests/b_test.cc": ["node/tests/helper.h"],
    "node/plain.cc": ["node/plain.h"],
    "node/plain.h": [],
}

PICKED = [
    "node/direct.cc",
    "node/holder.cc",
    "node/tests/a_test.cc",
    "zone/queue.cc",
    "zone/queue_drain.cc",
]

COUNTER = """
#include <condition_variable>
#include "platform/base/mutex.h"
struct Counter {
  platform::Mutex mu;
  std::condition_variable cv;
  int n GUARDED_BY(mu) = 0;
  int Get() { %s }
  void Wait() {
    platform::MutexLock lock(mu);
    cv.wait(lock.native(), [&]() %s { return n > 0; });
  }
};
int f() { Counter c; return c.Get(); }
"""
RIGHT = COUNTER % ("platform::MutexLock lock(mu); return n;", "REQUIRES(mu)")
FAULTS = {
    "unlocked read": (COUNTER % ("return n;", "REQUIRES(mu)"), "reading variable 'n' requires holding mutex 'mu'"),
    "predicate without the lock": (COUNTER % ("platform::MutexLock lock(mu); return n;", ""),
                                   "reading variable 'n' requires holding mutex 'mu'"),
    "note on a local": (RIGHT + "int g() { platform::Mutex m; int k GUARDED_BY(m) = 1; return k; }\n",
                        "'guarded_by' attribute only applies"),
}


class UnitsTest(unittest.TestCase):
    def test_picks_the_units_that_hold_or_define_annotated_code(self):
        with tempfile.TemporaryDirectory() as root:
            for path, incs in FILES.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.writelines(f'#include "{i}"\n' for i in incs)
            units = {p for p in FILES if p.endswith(".cc")}
            self.assertEqual(check_locks.annotated_units(root, units, {}), PICKED)


@unittest.skipIf(shutil.which(check_locks.CLANG) is None, f"{check_locks.CLANG} not installed")
class CompileTest(unittest.TestCase):
    def check(self, text):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "unit.cc"), "w") as f:
                f.write(text)
            entry = {"directory": d, "file": "unit.cc",
                     "arguments": ["c++", "-std=c++20", "-I" + ROOT, "-O2", "-g", "-c", "unit.cc", "-o", "unit.o"]}
            return subprocess.run(check_locks.syntax_command(entry), cwd=d, capture_output=True, text=True)

    def test_right_unit_passes(self):
        r = self.check(RIGHT)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_each_fault_fails_with_its_message(self):
        for name, (text, message) in FAULTS.items():
            with self.subTest(name):
                r = self.check(text)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.stderr)


if __name__ == "__main__":
    unittest.main()
