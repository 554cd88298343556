#!/usr/bin/env python3
"""scripts/check-locks: which units it picks on a small tree of its own,
that its compile command fails a unit with a wrong access (an unlocked read,
a wait predicate without the lock, a note the analysis would ignore) and
passes the right one, and that a batch of units names only its faulty unit
and is not failed by two units' file-local names. The compile runs clang on the tree's real mutex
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


def entry(d, name, *flags):
    path = os.path.join(d, name)
    return {"directory": d, "file": path,
            "arguments": ["c++", "-std=c++20", "-I" + ROOT, *flags, "-O2", "-g", "-c", path, "-o", name + ".o"]}


class BatchTest(unittest.TestCase):
    def test_units_of_one_command_share_a_check(self):
        with tempfile.TemporaryDirectory() as d:
            units = [(n, entry(d, n, *f)) for n, f in
                     [("a.cc", []), ("b.cc", ["-DX=1"]), ("c.cc", []), ("d.cc", []), ("e.cc", [])]]
            work = check_locks.batches(units, os.path.join(d, "batches"), size=2)
            self.assertEqual([[p for p, _ in members] for _, _, members in work],
                             [["a.cc", "c.cc"], ["d.cc", "e.cc"], ["b.cc"]])
            command, directory, _ = work[0]
            self.assertEqual(directory, d)
            with open(command[command.index("-std=c++20") + 2]) as f:
                self.assertEqual(f.read(), f'#include "{d}/a.cc"\n#include "{d}/c.cc"\n')
            self.assertEqual(work[2][0], check_locks.syntax_command(units[1][1]))


@unittest.skipIf(shutil.which(check_locks.CLANG) is None, f"{check_locks.CLANG} not installed")
class CompileTest(unittest.TestCase):
    def check(self, text):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "unit.cc"), "w") as f:
                f.write(text)
            return subprocess.run(check_locks.syntax_command(entry(d, "unit.cc")), cwd=d, capture_output=True,
                                  text=True)

    def check_batch(self, texts):
        with tempfile.TemporaryDirectory() as d:
            units = []
            for name, text in texts.items():
                with open(os.path.join(d, name), "w") as f:
                    f.write(text)
                units.append((name, entry(d, name)))
            work = check_locks.batches(units, os.path.join(d, "batches"))
            self.assertEqual(len(work), 1)
            return check_locks.check_batch(work[0])

    def test_batch_names_only_its_faulty_unit(self):
        failures, again = self.check_batch({"right.cc": RIGHT.replace("f()", "f1()"),
                                            "wrong.cc": FAULTS["unlocked read"][0].replace("Counter", "Counter2")})
        self.assertEqual([p for p, _ in failures], ["wrong.cc"])
        self.assertIn(FAULTS["unlocked read"][1], failures[0][1])
        self.assertEqual(again, 2)

    def test_batch_of_units_with_one_file_local_name_passes(self):
        local = "namespace { int k = 1; }\nint %s() { return k; }\n"
        self.assertEqual(self.check_batch({"a.cc": RIGHT + local % "a", "b.cc": RIGHT + local % "b"}), ([], 2))
        self.assertEqual(self.check_batch({"a.cc": local % "a", "b.cc": RIGHT}), ([], 0))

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
