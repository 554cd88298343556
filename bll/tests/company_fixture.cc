#include "bll/tests/company_fixture.h"

#include "infras/repos/tests/rows.h"

namespace bll {

using testing_util::AdminDb;

void CompanyTest::SetUp() {
  RepoTest::SetUp();
  // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
  // here.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(manager_.Start("{}").ok());
  manager_.UseDatabase(&db(AdminDb::kZerin));
  manage_.emplace(manager_.BaseUrl());
  auto clock = [this] { return now_; };
  companies_.emplace(db(AdminDb::kZerin), db(AdminDb::kReport), clock);
  users_.emplace(db(AdminDb::kZerin), *manage_);
  blacklist_.emplace(db(AdminDb::kZerin));
  workspaces_.emplace(db(AdminDb::kZerin));
}

void CompanyTest::TearDown() {
  manager_.Stop();
  RepoTest::TearDown();
}

void CompanyTest::addCompany(const std::string& id, int64_t quota, int64_t expired_at) {
  domain::models::Company c;
  c.id = id;
  c.name = "n-" + id;
  c.short_name = "s-" + id;
  c.account_quota = quota;
  c.expired_at = expired_at;
  c.create_at = c.update_at = 1700000000;
  ASSERT_TRUE(companies_->Create(c).ok());
}

void CompanyTest::addWorkspaces(const std::string& company, int n, const std::string& prefix) {
  // An INSERT with no rows after VALUES would be invalid SQL.
  if (n == 0) return;
  std::string sql = "INSERT INTO project (id, name, company_id) VALUES ";
  for (int k = 0; k < n; ++k) {
    const std::string id = prefix + "-" + std::to_string(k);
    sql += (k ? ",('" : "('") + id + "','" + id + "','" + company + "')";
  }
  infras::repos::rows::Sql(db(AdminDb::kZerin), sql);
}

int64_t CompanyTest::count(const std::string& sql) { return infras::repos::rows::Count(db(AdminDb::kZerin), sql); }

CompanyUseCase CompanyTest::useCase(domain::repos::IWorkspaceRepo* workspaces, const infras::rpc::ManageRPC* manage) {
  return CompanyUseCase(CompanyParts{&*companies_, &*users_, &*blacklist_, workspaces ? workspaces : &*workspaces_,
                                     manage ? manage : &*manage_, &progress_, &queues_, [this] { return now_; }});
}

}  // namespace bll
