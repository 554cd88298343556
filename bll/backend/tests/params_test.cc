// The query readers as tables, through real requests on a loopback server
// for paging (the query is parsed as the server parses it).
#include "bll/backend/params.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/http/client.h"
#include "platform/http/server.h"

namespace bll::backend {
namespace {

// Catches: one-sided paging accepted, zero or negative pages accepted, a
// parser failure answered without its text, a wrong offset, and an offset
// that overflows and wraps to another page.
TEST(Params, Pagination) {
  platform::http::Server s;
  s.Root().Get("/p", [](platform::http::Request& req, platform::http::Response& res) {
    PaginationResult p = GetPagination(req);
    nlohmann::json j = nlohmann::json::object();
    if (p.error) j["error"] = p.error->Text();
    if (p.pagination) {
      auto [limit, offset] = p.pagination->LimitOffset();
      j["limit"] = limit;
      j["offset"] = offset;
    }
    res.SetJson(200, j);
  });
  auto port = s.Start("127.0.0.1", 0);
  ASSERT_TRUE(port.ok());
  struct Row {
    const char* query;
    const char* want;
  };
  const Row rows[] = {
      {"", R"({})"},
      {"page_no=2&page_size=10", R"({"limit":10,"offset":10})"},
      {"page_no=1&page_size=5", R"({"limit":5,"offset":0})"},
      {"page_no=%2B3&page_size=5", R"({"limit":5,"offset":10})"},
      {"page_size=10", R"({"error":"<Error(http:400 code:107 reason:invalid pagination params)>"})"},
      {"page_no=0&page_size=10", R"({"error":"<Error(http:400 code:107 reason:invalid pagination params)>"})"},
      {"page_no=1&page_size=-1", R"({"error":"<Error(http:400 code:107 reason:invalid pagination params)>"})"},
      {"page_no=a&page_size=10",
       R"({"error":"<Error(http:400 code:107 reason:strconv.ParseInt: parsing \"a\": invalid syntax)>"})"},
      {"page_no=3&page_size=20", R"({"limit":20,"offset":40})"},
      {"page_no=2&page_size=", R"({"error":"<Error(http:400 code:107 reason:invalid pagination params)>"})"},
      {"page_no=1&page_size=x",
       R"({"error":"<Error(http:400 code:107 reason:strconv.ParseInt: parsing \"x\": invalid syntax)>"})"},
      // The offset page_size * (page_no - 1) must not wrap to another page.
      {"page_no=4611686018427387905&page_size=2",
       R"({"error":"<Error(http:400 code:107 reason:invalid pagination params)>"})"},
      {"page_no=9223372036854775807&page_size=9223372036854775807",
       R"({"error":"<Error(http:400 code:107 reason:invalid pagination params)>"})"},
      {"page_no=4611686018427387904&page_size=2", R"({"limit":2,"offset":9223372036854775806})"},
      {"page_no=1&page_size=99999999999999999999",
       R"({"error":"<Error(http:400 code:107 reason:strconv.ParseInt: parsing \"99999999999999999999\": value out of range)>"})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.query);
    platform::http::ClientRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(*port) + "/p?" + r.query;
    auto rsp = platform::http::Call(req);
    ASSERT_TRUE(rsp.ok());
    EXPECT_EQ(nlohmann::json::parse(rsp->body), nlohmann::json::parse(r.want));
  }
}

// Catches: flags read case-sensitively or with other words ("on", "2").
TEST(Params, Boolean) {
  for (const char* v : {"1", "t", "T", "true", "True", "y", "Y", "yes", "YES"}) EXPECT_TRUE(GetBoolean(v)) << v;
  for (const char* v : {"", "0", "on", "2", "no", "false", "yess", " true"}) EXPECT_FALSE(GetBoolean(v)) << v;
}

// Catches: the lenient words ("yes", "y") taken by the strict flags, a
// case the strict parser knows refused, and a refusal without the value.
TEST(Params, StrictBoolean) {
  for (const char* v : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseStrictBool(v).value(), true) << v;
  for (const char* v : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseStrictBool(v).value(), false) << v;
  for (const char* v : {"yes", "y", "tRUE", "on", "2", " 1"}) {
    auto r = ParseStrictBool(v);
    ASSERT_FALSE(r.ok()) << v;
    EXPECT_EQ(r.error().reason, std::string("strconv.ParseBool: parsing \"") + v + "\": invalid syntax");
  }
}

TEST(Params, Operation) {
  EXPECT_EQ(GetOperation("u").value(), 1);
  EXPECT_EQ(GetOperation("d").value(), 2);
  for (const char* v : {"", "U", "up", "x"}) {
    auto r = GetOperation(v);
    ASSERT_FALSE(r.ok()) << v;
    EXPECT_EQ(r.error().Text(), "<Error(http:400 code:107 reason:unknown op)>");
  }
}

// Catches: a key that could change the ORDER BY clause (blank, quote,
// semicolon), a form the repositories cannot read, and a good key refused.
TEST(Params, SortKeys) {
  for (const char* k : {"create_at", "-create_at", "user.user_name", "-user.user_name", "operate_at DESC",
                        "operate_at asc", "name_2 Asc"}) {
    EXPECT_FALSE(CheckSortKey(k).has_value()) << k;
  }
  for (const char* k : {"", "-", "a b", "x;y", "x'", "create_at asc x", "-create_at asc", "a.b.c", ".a", "a.", "a  asc",
                        "a asc ", "--a", "a,b", "(a)", "名字"}) {
    auto e = CheckSortKey(k);
    ASSERT_TRUE(e.has_value()) << k;
    EXPECT_EQ(*e, bll::ErrInvalidParam) << k;
  }
}

}  // namespace
}  // namespace bll::backend
