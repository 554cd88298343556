// A small world of companies, workspaces, users, packages, files and jobs
// for the package, file and live-task tests of both back ends, written
// straight into the product database.
//
//   company c1 "Acme": workspace w1 "Alpha"; users u1 "ann", u2 "bob"
//   company c2 "Bolt": workspace w2 "Beta"; user u3 "cid"
//   workspace w9 "Orphan" of the missing company c9
//
//   package  workspace title  created     size deleted by
//   p1       w1        苹果   1700000100  30   -
//   p2       w1        香蕉   1700000200  10   "expires" at 1700000500
//   p3       w2        啊     1700000300  20   u2 at 1700000600
//   p4       w2        zz     1700000400  40   the removed user "ugone"
//   p5       w9        p5     1700000500   0   -  (its company is gone)
//   p6       wgone     p6     1700000600   0   -  (its workspace is gone)
//
//   package jobs: p1 upload u1, download u2, download u3;
//                 p3 upload u3, download u1
//   files of p1: f1 "b.txt" (upload u1 100 bytes, download u2 70 bytes),
//                f2 "c.txt" (upload u1 50 bytes), f3 "a.txt" (no job yet)
#pragma once

#include <cstdint>
#include <string>

#include "platform/db/db.h"

namespace admin::testing {

void SeedPackageWorld(platform::db::Executor& zerin);

// Writes the live record of `task_id` into "zerin:tasks" of Redis database
// 7 as the transfer core's task manager does, with `bitrate` and other
// figures that differ from it (max 3000000, min 5, 123 bytes).
void PutLiveRecord(const std::string& task_id, uint64_t bitrate);

// Every package ordered by the list's default (newest first).
inline constexpr const char* kNewestFirst[] = {"p4", "p3", "p2", "p1"};

}  // namespace admin::testing
