#!/usr/bin/env python3
"""scripts/check-includes on a small tree of its own: each rule's breach is
reported with its file and line, what the rules allow is not."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-includes")

FILES = {
    # path: included paths (each one "#include" line)
    "platform/http/server.h": ["platform/base/result.h"],
    "platform/base/result.h": [],
    "platform/base/bad.cc": ["admin/api/app.h", "platform/base/result.h"],
    "platform/base/helper.cc": ["testing/env.h"],
    "platform/base/tests/result_test.cc": ["testing/env.h", "platform/base/result.h"],
    "osvik/log.cc": ["node_schedule/records.h"],
    "mirel/beside.cc": ["beside.h"],
    "mirel/beside.h": ["<vector>", "kesto/kesto.h"],
    "bll/ops/users.cc": ["company/api/msg/views.h", "bll_extra/thing.h", "infras/repos/users.h"],
    "bll_extra/thing.h": [],
    "company/api/msg/views.h": [],
    "infras/repos/users.h": ["bll/error.h"],
    "admin/api/app.h": ["company/api/routes.h", "bll/views/views.h"],
    "admin/tests/bind_all_test.cc": ["company/api/routes.h"],
    "company/api/routes.h": ["admin/api/app.h"],
    "company/tests/harness.h": ["admin/tests/harness.h"],
    "admin/tests/harness.h": [],
    "bll/views/views.h": [],
    "bll/error.h": [],
    "testing/env.h": [],
    "node_schedule/records.h": [],
    "kesto/kesto.h": [],
    "transfer/service/core/task.cc": ["transfer/msg/task.h", "transfer/api/app.h", "transfer/models/task.h"],
    "transfer/models/task.h": ["transfer/msg/task.h"],
    "transfer/msg/task.h": [],
    "transfer/api/app.h": ["transfer/service/core/task.h"],
    "transfer/service/core/task.h": [],
    "transfer/service/core/tests/task_test.cc": ["transfer/api/app.h"],
}

EXPECTED = {
    "platform/base/bad.cc:1: includes admin/api/app.h: platform and the common libraries include no service",
    "platform/base/helper.cc:1: includes testing/env.h: "
    "platform and the common libraries include test helpers only in their tests",
    "osvik/log.cc:1: includes node_schedule/records.h: platform and the common libraries include no service",
    "mirel/beside.h:2: includes kesto/kesto.h: platform and the common libraries include no service",
    "bll/ops/users.cc:1: includes company/api/msg/views.h: the use cases include neither back end",
    "infras/repos/users.h:1: includes bll/error.h: the repositories include no use case",
    "admin/api/app.h:1: includes company/api/routes.h: "
    "the platform back end does not include the company back end",
    "company/api/routes.h:1: includes admin/api/app.h: "
    "the company back end does not include the platform back end",
    "transfer/service/core/task.cc:2: includes transfer/api/app.h: "
    "the transfer core and records include nothing of the HTTP layer",
    "transfer/service/core/tests/task_test.cc:1: includes transfer/api/app.h: "
    "the transfer core and records include nothing of the HTTP layer",
}


class CheckIncludesTest(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory() as root:
            for path, includes in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    for inc in includes:
                        f.write(f"#include {inc}\n" if inc.startswith("<") else f'#include "{inc}"\n')
            subprocess.run(["git", "init", "-q", root], check=True)
            subprocess.run(["git", "-C", root, "add", "."], check=True)
            return subprocess.run([sys.executable, SCRIPT, root], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True)

    def test_each_breach_named_once_and_allowed_includes_pass(self):
        r = self.run_check(FILES)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(set(r.stdout.splitlines()), EXPECTED)
        self.assertEqual(len(r.stdout.splitlines()), len(EXPECTED))

    def test_clean_tree_passes(self):
        clean = {p: i for p, i in FILES.items() if not any(e.startswith(p + ":") for e in EXPECTED)}
        r = self.run_check(clean)
        self.assertEqual((r.returncode, r.stdout), (0, ""), r.stderr)


if __name__ == "__main__":
    unittest.main()
