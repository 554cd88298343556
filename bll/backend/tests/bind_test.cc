// The JSON body binder's answers for bodies a client can send.
#include "bll/backend/bind.h"

#include <gtest/gtest.h>

#include <string>

namespace bll::backend {
namespace {

// Catches: a number no double holds (1e400) escaping the binder as an
// exception, which the server answered 500 instead of the binder's 400;
// and the binder's other texts drifting.
TEST(BindJsonText, EveryBadBodyIsA400WithTheBindersText) {
  struct Case {
    const char* name;
    std::string body;
    std::string type;
    int status;
    std::string reason;
  };
  const Case cases[] = {
      {"empty", "", "application/json", 400, "code=400, message=Request body can't be empty"},
      {"other type", "{}", "text/plain", 400, "code=415, message=Unsupported Media Type"},
      {"number overflow", "1e400", "", 400,
       "code=400, message=Unmarshal type error: expected=float64, got=number, field=, offset=0"},
      {"negative overflow in a member", R"({"a":-1e400})", "application/json", 400,
       "code=400, message=Unmarshal type error: expected=float64, got=number, field=, offset=0"},
      {"overflow in a list", "[1, 2e308]", "application/json; charset=utf-8", 400,
       "code=400, message=Unmarshal type error: expected=float64, got=number, field=, offset=0"},
  };
  for (const Case& c : cases) {
    auto got = BindJsonText(c.body, c.type);
    ASSERT_FALSE(got.ok()) << c.name;
    const bll::Error& e = got.error();
    EXPECT_EQ(e.http_code, c.status) << c.name;
    EXPECT_EQ(e.code, 107) << c.name;
    EXPECT_EQ(e.reason, c.reason) << c.name;
  }
  auto syntax = BindJsonText("{\"a\":", "");
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().reason.rfind("code=400, message=Syntax error: offset=6, error=", 0), 0u)
      << syntax.error().reason;
}

// Catches: the largest finite numbers refused along with the overflowing ones.
TEST(BindJsonText, LargeFiniteNumbersBind) {
  auto got = BindJsonText(R"({"a":1.7e308,"b":18446744073709551615})", "application/json");
  ASSERT_TRUE(got.ok());
  double a = 0;
  EXPECT_FALSE(ReadField(got.value(), "a", &a));
  EXPECT_EQ(a, 1.7e308);
  int64_t b = 0;
  EXPECT_TRUE(ReadField(got.value(), "b", &b)) << "over int64 is a type error";
}

}  // namespace
}  // namespace bll::backend
