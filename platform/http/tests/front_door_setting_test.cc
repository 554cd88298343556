// A program's [http] deadlines and body budget read from its settings.
#include "platform/http/front_door_setting.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

using namespace std::chrono_literals;

// Catches: the defaults not those of the practice the server follows
// (head 20-40 s at 500 bytes a second, body idle 20 s and 500 bytes a
// second after 20 s), a mistyped value served with another deadline, a
// failed read that changed the options half-way, and two listeners of one
// program each given a budget of their own.
TEST(FrontDoorSettingTest, ReadsDeadlinesAndBudgetOrRefusesTheValue) {
  {
    auto doc = ini::Document::Parse("[http]\naddr = :80\n");
    ASSERT_TRUE(doc.ok());
    ServerOptions o;
    ASSERT_TRUE(ReadFrontDoorSettings(*doc, "http", &o).ok());
    EXPECT_EQ(o.head_timeout, 20s);
    EXPECT_EQ(o.head_max_timeout, 40s);
    EXPECT_EQ(o.head_min_rate, 500u);
    EXPECT_EQ(o.body_idle_timeout, 20s);
    EXPECT_EQ(o.body_grace, 20s);
    EXPECT_EQ(o.body_min_rate, 500u);
    ASSERT_TRUE(o.body_budget);
    EXPECT_EQ(o.body_budget->bytes(), kDefaultBodyBudgetBytes);
    ServerOptions copy = o;
    EXPECT_EQ(copy.body_budget, o.body_budget);
  }
  struct Case {
    const char* text;
    const char* bad_key;  // nullptr: read
  } cases[] = {
      {"[http]\nhead_timeout = 0\n", "head_timeout"},
      {"[http]\nhead_max_timeout = 3601\n", "head_max_timeout"},
      {"[http]\nbody_idle_timeout = 20s\n", "body_idle_timeout"},
      {"[http]\nbody_grace = -1\n", "body_grace"},
      {"[http]\nbody_min_rate = 1.5\n", "body_min_rate"},
      {"[http]\nhead_min_rate = 1073741825\n", "head_min_rate"},
      {"[http]\nbody_budget_bytes = 1099511627777\n", "body_budget_bytes"},
      {"[http]\nbody_budget_bytes = 64M\n", "body_budget_bytes"},
      {"[http]\nhead_timeout = 5\nhead_max_timeout = 10\nhead_min_rate = 0\nbody_idle_timeout = 60\n"
       "body_grace = 30\nbody_min_rate = 0\nbody_budget_bytes = 0\n",
       nullptr},
  };
  for (const auto& c : cases) {
    auto doc = ini::Document::Parse(c.text);
    ASSERT_TRUE(doc.ok()) << c.text;
    ServerOptions o;
    const auto budget = o.body_budget;
    Status s = ReadFrontDoorSettings(*doc, "http", &o);
    if (c.bad_key) {
      ASSERT_FALSE(s.ok()) << c.text;
      EXPECT_NE(s.message().find(std::string("[http] ") + c.bad_key), std::string::npos) << s.message();
      EXPECT_EQ(o.head_timeout, 20s);
      EXPECT_EQ(o.body_budget, budget);
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(o.head_timeout, 5s);
    EXPECT_EQ(o.head_max_timeout, 10s);
    EXPECT_EQ(o.head_min_rate, 0u);
    EXPECT_EQ(o.body_idle_timeout, 60s);
    EXPECT_EQ(o.body_grace, 30s);
    EXPECT_EQ(o.body_min_rate, 0u);
    EXPECT_EQ(o.body_budget->bytes(), 0u);
  }
}

}  // namespace
}  // namespace platform::http
