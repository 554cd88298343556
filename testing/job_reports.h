// The transfer rows the job-report and export tests share: two companies,
// three users, a package of each company with its package jobs, files and
// file jobs, the transfer tasks of one job, and a package job and a file
// job whose package row is gone. Times start at kStart, 2019-07-05
// 00:03:09 UTC.
#pragma once

#include <cstdint>

#include "platform/db/db.h"

namespace testing_util::reports {

inline constexpr int64_t kStart = 1562284989;

// Written into the product database; fails the test on a refused insert.
//   companies c1 "Acme", c2 "Other"; users u1 alice, u2 bob (c1), u3 carol
//   (c2), each with company text "name-of-<company>"; workspaces w1
//   "Design" (c1), w2 "Ops" (c2);
//   package p1 "Plans" in w1 (1572864 bytes, 3 files), p2 "Elsewhere" in w2;
//   package jobs pj1 (p1, u1, upload, state 2, kStart .. +3661), pj2 (p1,
//   u2, download, state 100, +10 .. +10), pj3 (p1, u3, download, state 1,
//   +20, finish +5), pj4 (p2, u3, upload, state 0, +30, unfinished), pj5
//   (package "gone", u1, download, +40);
//   tasks of pj1 (and of its file job fj1): peers x, y, x with average
//   bit rates 10, 20, 31;
//   files f1 "a.txt" (1536 bytes) and f2 "b.bin" (2097152) of p1, f3
//   "c.dat" of p2; file jobs fj1 (f1, u1, upload, state 2, kStart ..
//   +61), fj2 (f1, u2, download, state 100, +10), fj3 (f2, u3, download,
//   +20), fj4 (f3, u3, upload, +30), fj5 (f1, package "gone", u1,
//   download, +40).
void WriteJobReportRows(platform::db::Db& zerin);

}  // namespace testing_util::reports
