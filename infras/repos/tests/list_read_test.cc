// List operations on the real schema: every row without a query, counted
// pages, sort keys, filters, soft deletion, date-times, first-row reads.
#include "infras/repos/list_read.h"

#include <atomic>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "domain/models/tables.h"
#include "testing/admin_schema.h"

namespace infras::repos {
namespace {

using domain::models::Company;
using domain::models::CompanyTable;
using domain::repos::BaseQuery;
using testing_util::AdminDb;

class ListReadTest : public testing_util::AdminSchemaTest {
 protected:
  platform::db::Db& zerin() { return db(AdminDb::kZerin); }

  // Companies "co00".."coNN" with ids "c00".., created in reverse order.
  void addCompanies(int n) {
    for (int i = 0; i < n; ++i) {
      char id[16], name[16];  // room for any int
      std::snprintf(id, sizeof id, "c%02d", i);
      std::snprintf(name, sizeof name, "co%02d", i);
      Company c;
      c.id = id;
      c.name = name;
      c.short_name = std::string("s") + name;
      c.create_at = 1700000000 - i;
      ASSERT_TRUE(CompanyTable().Insert(zerin(), c).ok());
    }
  }

  // Counts the statements run on zerin() from now on.
  std::atomic<int>& countStatements() {
    zerin().SetTrace([this](std::string_view sql, std::span<const platform::db::Value>) {
      ++statements_;
      if (sql.find("COUNT(*)") != std::string_view::npos) ++counts_;
    });
    return statements_;
  }

  std::atomic<int> statements_{0};
  std::atomic<int> counts_{0};
};

// Catches a list without a query that pages, counts or drops rows.
TEST_F(ListReadTest, NoQueryReadsEveryRowWithoutCounting) {
  addCompanies(25);
  auto& n = countStatements();
  auto all = ListAll(zerin(), CompanyTable());
  ASSERT_TRUE(all.ok()) << all.status().ToString();
  EXPECT_EQ(all->rows.size(), 25u);
  EXPECT_EQ(all->total, 25);
  EXPECT_EQ(n.load(), 1);
  EXPECT_EQ(counts_.load(), 0);
}

struct ReadPageCase {
  int64_t limit, offset;
  size_t rows;
  std::string first;
};

// Catches -1 or 0 limiting the list, an offset off by one, and a total
// taken after paging.
TEST_F(ListReadTest, PagesAndTotals) {
  addCompanies(35);
  const ReadPageCase cases[] = {{-1, -1, 35, "co00"}, {0, 0, 35, "co00"},  {0, 20, 35, "co00"},
                                {10, 20, 10, "co20"}, {10, 30, 5, "co30"}, {10, 40, 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.offset));
    BaseQuery q;
    q.orders = {"name"};
    q.limit = c.limit;
    q.offset = c.offset;
    ListStatement st(CompanyTable().schema());
    st.NameColumn("`company`.`name`").Apply(q);
    auto page = ListPage(zerin(), CompanyTable(), st);
    ASSERT_TRUE(page.ok()) << page.status().ToString();
    EXPECT_EQ(page->total, 35);
    ASSERT_EQ(page->rows.size(), c.rows);
    if (c.rows == 0) continue;
    EXPECT_EQ(page->rows.front().name, c.first);
    for (size_t i = 1; i < page->rows.size(); ++i) EXPECT_LT(page->rows[i - 1].name, page->rows[i].name);
  }
}

// Catches pages that repeat or skip rows when the sort value is the same
// for all of them.
TEST_F(ListReadTest, EqualSortValuesPageEachRowOnce) {
  ASSERT_TRUE(zerin()
                  .Exec("INSERT INTO `notification_record` (`title`, `state`) "
                        "SELECT CONCAT('t', `seq`), 1 FROM seq_1_to_1000")
                  .ok());
  std::set<int64_t> seen;
  int64_t total = -1;
  for (int64_t off = 0; off < 1000; off += 7) {
    BaseQuery q;
    q.orders = {"-state"};
    q.limit = 7;
    q.offset = off;
    ListStatement st(domain::models::NotificationRecordTable().schema());
    st.Apply(q);
    auto page = ListPage(zerin(), domain::models::NotificationRecordTable(), st);
    ASSERT_TRUE(page.ok()) << page.status().ToString();
    total = page->total;
    for (const auto& r : page->rows) EXPECT_TRUE(seen.insert(r.id).second) << "row " << r.id << " twice";
  }
  EXPECT_EQ(total, 1000);
  EXPECT_EQ(seen.size(), 1000u);
}

// Catches a well-formed but unknown sort column being dropped quietly, or
// the error answered with partial rows.
TEST_F(ListReadTest, UnknownSortColumnFailsWithTheDatabasesError) {
  addCompanies(3);
  ListStatement st(CompanyTable().schema());
  st.OrderBy({"no_such_column"});
  auto page = ListPage(zerin(), CompanyTable(), st);
  ASSERT_FALSE(page.ok());
  EXPECT_NE(page.status().message().find("no_such_column"), std::string::npos) << page.status().ToString();
}

struct FilterCase {
  std::string filter;
  int64_t want;
};

// Catches "%" and "_" escaped (they keep their LIKE meaning) and an OR
// filter that leaks rows of another company past the company condition.
TEST_F(ListReadTest, FiltersAreOneGroup) {
  addCompanies(12);  // co00..co11, short names sco00..
  const FilterCase cases[] = {{"co0", 10}, {"co_1", 2}, {"%", 12}, {"o1%1", 1}, {"zz", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    ListStatement st(CompanyTable().schema());
    st.Like({"`company`.`name`", "`company`.`short_name`"}, c.filter);
    auto page = ListPage(zerin(), CompanyTable(), st);
    ASSERT_TRUE(page.ok()) << page.status().ToString();
    EXPECT_EQ(page->total, c.want);
  }
  // Both names of every company match "co"; only c03 is asked for.
  ListStatement st(CompanyTable().schema());
  st.Like({"`company`.`name`", "`company`.`short_name`"}, "co").Where("`company`.`id` = ?", {std::string("c03")});
  auto page = ListPage(zerin(), CompanyTable(), st);
  ASSERT_TRUE(page.ok()) << page.status().ToString();
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_EQ(page->rows[0].id, "c03");
  EXPECT_EQ(page->total, 1);
}

// Catches soft-deleted packages and package jobs shown by a plain read,
// and hidden from a read that asks for deleted rows.
TEST_F(ListReadTest, SoftDeletedRowsOnlyWhenAsked) {
  domain::models::Package live, gone;
  live.id = "p-live";
  live.title = "a";
  gone.id = "p-gone";
  gone.title = "b";
  gone.is_deleted = true;
  gone.deleted_at = 1700000000;
  ASSERT_TRUE(domain::models::PackageTable().Insert(zerin(), live).ok());
  ASSERT_TRUE(domain::models::PackageTable().Insert(zerin(), gone).ok());
  auto plain = ListAll(zerin(), domain::models::PackageTable());
  ASSERT_TRUE(plain.ok()) << plain.status().ToString();
  ASSERT_EQ(plain->rows.size(), 1u);
  EXPECT_EQ(plain->rows[0].id, "p-live");
  ListStatement one(domain::models::PackageTable().schema());
  one.Where("`package`.`id` = ?", {std::string("p-gone")});
  EXPECT_TRUE(domain::repos::IsNotFound(ReadFirst(zerin(), domain::models::PackageTable(), one).status()));
  one.Unscoped();
  auto found = ReadFirst(zerin(), domain::models::PackageTable(), one);
  ASSERT_TRUE(found.ok()) << found.status().ToString();
  EXPECT_EQ(found->deleted_at, 1700000000);

  domain::models::PackageJob job, old;
  job.id = "j1";
  job.package_id = "p-live";
  old.id = "j2";
  old.package_id = "p-live";
  old.user_id = "u2";
  old.deleted_at = 1700000000;
  ASSERT_TRUE(domain::models::PackageJobTable().Insert(zerin(), job).ok());
  ASSERT_TRUE(domain::models::PackageJobTable().Insert(zerin(), old).ok());
  ListStatement jobs(domain::models::PackageJobTable().schema());
  jobs.Where("`package_job`.`package_id` = ?", {std::string("p-live")});
  auto some = ListPage(zerin(), domain::models::PackageJobTable(), jobs);
  ASSERT_TRUE(some.ok()) << some.status().ToString();
  EXPECT_EQ(some->total, 1);
  jobs.Unscoped();
  auto every = ListPage(zerin(), domain::models::PackageJobTable(), jobs);
  ASSERT_TRUE(every.ok()) << every.status().ToString();
  EXPECT_EQ(every->total, 2);
}

// Catches a date-time shifted by the process's time zone when the
// deployment writes UTC.
TEST_F(ListReadTest, UtcDateTimesReadBackAsTheirUnixTime) {
  auto cfg = config(AdminDb::kZerin);
  cfg.utc = true;
  auto utc = platform::db::Db::Open(cfg);
  ASSERT_TRUE(utc.ok()) << utc.status().ToString();
  Company c;
  c.id = "c-utc";
  c.name = "utc";
  c.short_name = "utc";
  c.expired_at = 1700000000;  // 2023-11-14 22:13:20 UTC
  ASSERT_TRUE(CompanyTable().Insert(**utc, c).ok());
  auto text = (*utc)->Query("SELECT CAST(`expired_at` AS CHAR) FROM `company` WHERE `id` = ?", c.id);
  ASSERT_TRUE(text.ok()) << text.status().ToString();
  EXPECT_EQ((*text)[0].String(0).value_or(""), "2023-11-14 22:13:20");
  ListStatement st(CompanyTable().schema());
  st.Where("`company`.`id` = ?", {c.id});
  auto back = ReadFirst(**utc, CompanyTable(), st);
  ASSERT_TRUE(back.ok()) << back.status().ToString();
  EXPECT_EQ(back->expired_at, 1700000000);
}

// Catches a single-record read that takes another row than the lowest key.
TEST_F(ListReadTest, FirstRowIsTheLowestKey) {
  for (int id : {7, 3, 9}) {
    ASSERT_TRUE(
        zerin()
            .Exec("INSERT INTO `server_config` (`id`, `server_name`) VALUES (?, ?)", id, "s" + std::to_string(id))
            .ok());
  }
  ListStatement st(domain::models::ServerConfigTable().schema());
  auto first = ReadFirst(zerin(), domain::models::ServerConfigTable(), st);
  ASSERT_TRUE(first.ok()) << first.status().ToString();
  EXPECT_EQ(first->id, 3);
  EXPECT_EQ(first->server_name, "s3");
  ListStatement none(CompanyTable().schema());
  EXPECT_TRUE(domain::repos::IsNotFound(ReadFirst(zerin(), CompanyTable(), none).status()));
}

}  // namespace
}  // namespace infras::repos
