// The job-report test rows.
#include "testing/job_reports.h"

#include <string>

#include <gtest/gtest.h>

#include "infras/repos/tests/rows.h"

namespace testing_util::reports {

namespace rows = infras::repos::rows;

// Inserts the rows through the rows helpers, then sets by UPDATE the columns for which the calls
// here pass no value: peer and bit rate of the tasks, size of two files, state of two file jobs.
// The times are offsets from kStart, so a test can work out expected values from it.
void WriteJobReportRows(platform::db::Db& db) {
  const int64_t t = kStart;
  rows::Company(db, "c1", "Acme");
  rows::Company(db, "c2", "Other");
  rows::User(db, "u1", "alice", "c1");
  rows::User(db, "u2", "bob", "c1");
  rows::User(db, "u3", "carol", "c2");
  rows::Workspace(db, "w1", "Design", "c1");
  rows::Workspace(db, "w2", "Ops", "c2");
  rows::Package(db, {.id = "p1", .workspace = "w1", .title = "Plans", .size = 1572864, .num_files = 3});
  rows::Package(db, {.id = "p2", .workspace = "w2", .title = "Elsewhere"});
  // 3661 seconds are 1 h 1 min 1 s, so each part of the duration is non-zero.
  rows::PackageJob(
      db,
      {.id = "pj1", .package = "p1", .user = "u1", .operation = 1, .state = 2, .start_at = t, .finish_at = t + 3661});
  // Starts and finishes in the same second: a duration of 0.
  rows::PackageJob(db, {.id = "pj2",
                        .package = "p1",
                        .user = "u2",
                        .operation = 2,
                        .state = 100,
                        .start_at = t + 10,
                        .finish_at = t + 10});
  // Finishes 15 seconds before it starts, so finish minus start is negative.
  rows::PackageJob(
      db,
      {.id = "pj3", .package = "p1", .user = "u3", .operation = 2, .state = 1, .start_at = t + 20, .finish_at = t + 5});
  rows::PackageJob(db, {.id = "pj4", .package = "p2", .user = "u3", .operation = 1, .state = 0, .start_at = t + 30});
  rows::PackageJob(db, {.id = "pj5", .package = "gone", .user = "u1", .operation = 2, .start_at = t + 40});
  const char* peers[] = {"x", "y", "x"};
  const int64_t rates[] = {10, 20, 31};
  // Three tasks one second apart with two distinct peers; the rates add up to 61, so their mean,
  // about 20.33, is not whole.
  for (int i = 0; i < 3; ++i) {
    std::string id = "t" + std::to_string(i + 1);
    rows::Task(db, id, "u1", "f1", "p1", "w1", 1, 2, t + i);
    rows::Sql(db, "UPDATE `task` SET `peer_ip` = '" + std::string(peers[i]) +
                      "', `avg_bitrate` = " + std::to_string(rates[i]) + " WHERE `id` = '" + id + "'");
  }
  rows::File(db, "f1", "p1", "w1", "a.txt");
  rows::File(db, "f2", "p1", "w1", "b.bin");
  rows::File(db, "f3", "p2", "w2", "c.dat");
  // 1536 bytes are 1.5 KiB and 2097152 are 2 MiB: one size with a fraction, one without.
  rows::Sql(db, "UPDATE `file` SET `size` = 1536 WHERE `id` = 'f1'");
  rows::Sql(db, "UPDATE `file` SET `size` = 2097152 WHERE `id` = 'f2'");
  rows::FileJob(db, "fj1", "f1", "p1", "u1", 1, t);
  rows::FileJob(db, "fj2", "f1", "p1", "u2", 2, t + 10);
  rows::FileJob(db, "fj3", "f2", "p1", "u3", 2, t + 20);
  rows::FileJob(db, "fj4", "f3", "p2", "u3", 1, t + 30);
  rows::FileJob(db, "fj5", "f1", "gone", "u1", 2, t + 40);
  // Bound as a time, so that it is written as every other time column is.
  auto finished =
      db.Exec("UPDATE `file_job` SET `state` = 2, `finish_at` = ? WHERE `id` = 'fj1'", platform::db::Time{t + 61});
  // On failure ASSERT_TRUE returns from this function only: the state of fj2 is then not set, and
  // the caller goes on running.
  ASSERT_TRUE(finished.ok()) << finished.status().ToString();
  rows::Sql(db, "UPDATE `file_job` SET `state` = 100 WHERE `id` = 'fj2'");
}

}  // namespace testing_util::reports
