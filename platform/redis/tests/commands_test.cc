// Commands, pipelines and scripts against the test server.
#include <gtest/gtest.h>

#include "platform/redis/redis.h"
#include "testing/redis_fixture.h"

namespace platform::redis {
namespace {

class CommandsTest : public testing_util::RedisTest {
 protected:
  void SetUp() override {
    RedisTest::SetUp();
    auto p = MakePool();
    ASSERT_TRUE(p.ok()) << p.status().ToString();
    pool_.emplace(std::move(*p));
  }
  Pool& pool() { return *pool_; }

 private:
  std::optional<Pool> pool_;
};

// Catches replies matched to the wrong command, and an error reply in the
// middle failing or shifting the rest of the pipeline.
TEST_F(CommandsTest, PipelineRepliesInOrder) {
  Pipeline pl;
  pl.Add({"SET", "a", "1"}).Add({"INCR", "a"}).Add({"HGET", "a", "f"}).Add({"GET", "a"}).Add({"GET", "nope"});
  auto r = pool().Exec(pl);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  ASSERT_EQ(r->size(), 5u);
  EXPECT_TRUE((*r)[0].is_status());
  EXPECT_EQ((*r)[1].AsInteger(), 2);
  ASSERT_TRUE((*r)[2].is_error());
  EXPECT_EQ((*r)[2].str().rfind("WRONGTYPE", 0), 0u) << (*r)[2].str();
  EXPECT_EQ((*r)[3].AsString(), "2");
  EXPECT_TRUE((*r)[4].is_nil());

  // A long pipeline: each reply carries its position.
  Pipeline many;
  for (int i = 0; i < 2000; ++i) many.Add({"RPUSH", "list", "v" + std::to_string(i)});
  auto m = pool().Exec(many);
  ASSERT_TRUE(m.ok());
  for (int i = 0; i < 2000; ++i) ASSERT_EQ((*m)[i].AsInteger(), i + 1) << i;

  // The connection stays usable afterwards.
  auto c = pool().Borrow();
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->Exec(Pipeline()).ok());
  EXPECT_TRUE(c->Ping().ok());
}

// Catches a lock release that deletes a lock another holder took over.
TEST_F(CommandsTest, CompareAndDelete) {
  SetOptions nx;
  nx.nx = true;
  nx.px = std::chrono::milliseconds(8000);
  ASSERT_TRUE(*pool().Set("lock", "mine", nx));
  EXPECT_FALSE(*pool().Set("lock", "theirs", nx));  // held: NX refuses

  auto wrong = pool().DelIfEqual("lock", "theirs");
  ASSERT_TRUE(wrong.ok()) << wrong.status().ToString();
  EXPECT_FALSE(*wrong);
  EXPECT_TRUE(*pool().Exists("lock"));

  auto right = pool().DelIfEqual("lock", "mine");
  ASSERT_TRUE(right.ok());
  EXPECT_TRUE(*right);
  EXPECT_FALSE(*pool().Exists("lock"));
  EXPECT_FALSE(*pool().DelIfEqual("lock", "mine"));  // absent

  // Script cache emptied (server restart): EVALSHA answers NOSCRIPT and
  // the call falls back to EVAL.
  ASSERT_TRUE(pool().Set("lock", "again").ok());
  ASSERT_TRUE(pool().Command({"SCRIPT", "FLUSH"}).ok());
  auto after = pool().DelIfEqual("lock", "again");
  ASSERT_TRUE(after.ok()) << after.status().ToString();
  EXPECT_TRUE(*after);

  // A script error comes back as a failed status, not as a reply.
  auto bad = pool().Eval(Script("return redis.call('NOSUCHCOMMAND')"), {}, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.status().message().find("EVAL"), std::string::npos);
}

// Catches keys or values cut at NUL or interpreted as format strings.
TEST_F(CommandsTest, BinarySafe) {
  const std::string key("k\0ey %s %n", 10);
  std::string value;
  for (int i = 0; i < 256; ++i) value += static_cast<char>(i);
  value += std::string("\r\n$-1\r\n\0", 8);
  ASSERT_TRUE(pool().Set(key, value).ok());
  auto got = pool().Get(key);
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ(**got, value);

  ASSERT_TRUE(pool().HSet("h", key, value).ok());
  auto hv = pool().HGet("h", key);
  ASSERT_TRUE(hv.ok() && hv->has_value());
  EXPECT_EQ(**hv, value);

  auto keys = pool().Keys("k*");
  ASSERT_TRUE(keys.ok());
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0], key);
}

// Reply shapes of the typed helpers: pairs, ranges, counts, nil.
TEST_F(CommandsTest, TypedHelpers) {
  auto& p = pool();
  EXPECT_EQ(*p.HSet("h", "a", "1"), 1);
  EXPECT_EQ(*p.HSet("h", "a", "2"), 0);  // replaced, not new
  EXPECT_EQ(*p.HSet("h", "b", "3"), 1);
  auto all = p.HGetAll("h");
  ASSERT_TRUE(all.ok());
  std::map<std::string, std::string> m(all->begin(), all->end());
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
  EXPECT_EQ(*p.HLen("h"), 2);
  EXPECT_EQ(p.HKeys("h")->size(), 2u);
  EXPECT_TRUE(*p.HExists("h", "a"));
  EXPECT_EQ(*p.HIncrBy("h", "n", -3), -3);
  EXPECT_EQ(*p.HDel("h", "a"), 1);
  EXPECT_FALSE(p.HGet("h", "a")->has_value());

  EXPECT_EQ(*p.ZAdd("z", 30, "c"), 1);
  EXPECT_EQ(*p.ZAdd("z", 10, "a"), 1);
  EXPECT_EQ(*p.ZAdd("z", 20, "b"), 1);
  EXPECT_EQ(*p.ZRangeByScore("z", "-inf", "(30"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*p.ZRangeByScore("z", "-inf", "+inf", 1, 1), (std::vector<std::string>{"b"}));
  EXPECT_EQ(*p.ZRem("z", "b"), 1);

  EXPECT_EQ(*p.RPush("l", {"2", "3"}), 2);
  EXPECT_EQ(*p.LPush("l", {"1"}), 3);
  EXPECT_EQ(*p.LRange("l", 0, -1), (std::vector<std::string>{"1", "2", "3"}));
  ASSERT_TRUE(p.LTrim("l", 1, -1).ok());
  EXPECT_EQ(*p.LRange("l", 0, -1), (std::vector<std::string>{"2", "3"}));

  EXPECT_EQ(*p.Incr("n"), 1);
  EXPECT_EQ(*p.IncrBy("n", 41), 42);
  EXPECT_TRUE(*p.Expire("n", std::chrono::seconds(60)));
  EXPECT_FALSE(*p.Expire("absent", std::chrono::seconds(60)));
  EXPECT_EQ(*p.Del(std::vector<std::string>{"n", "absent"}), 1);

  SetOptions ex;
  ex.ex = std::chrono::seconds(100);
  ASSERT_TRUE(*p.Set("e", "v", ex));
  auto ttl = p.Command({"TTL", "e"});
  ASSERT_TRUE(ttl.ok());
  EXPECT_GT(ttl->integer(), 0);
  EXPECT_LE(ttl->integer(), 100);
  SetOptions xx;
  xx.xx = true;
  EXPECT_FALSE(*p.Set("absent", "v", xx));

  // Scan walks every key across pages.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(p.Set("scan:" + std::to_string(i), "x").ok());
  std::set<std::string> seen;
  std::string cursor = "0";
  do {
    auto page = p.Scan(cursor, "scan:*", 7);
    ASSERT_TRUE(page.ok()) << page.status().ToString();
    seen.insert(page->keys.begin(), page->keys.end());
    cursor = page->cursor;
  } while (cursor != "0");
  EXPECT_EQ(seen.size(), 50u);

  ASSERT_TRUE(p.FlushDB().ok());
  EXPECT_TRUE(p.Keys("*")->empty());
}

// Catches server errors reported as success, and the code mapping.
TEST_F(CommandsTest, ServerErrorsAreStatuses) {
  ASSERT_TRUE(pool().Set("s", "text").ok());
  auto r = pool().Incr("s");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), Code::kInvalid);
  EXPECT_EQ(r.status().message().rfind("redis INCR: ERR", 0), 0u) << r.status().message();
  auto raw = pool().Raw({"INCR", "s"});
  ASSERT_TRUE(raw.ok());
  EXPECT_TRUE(raw->is_error());
  EXPECT_FALSE(pool().Command({}).ok());
}

TEST(Reply, ErrorCodes) {
  EXPECT_EQ(Reply::Error("NOAUTH Authentication required.").ErrorStatus().code(), Code::kAuth);
  EXPECT_EQ(Reply::Error("WRONGPASS invalid username-password pair").ErrorStatus().code(), Code::kAuth);
  EXPECT_EQ(Reply::Error("LOADING Redis is loading the dataset in memory").ErrorStatus().code(), Code::kBusy);
  EXPECT_EQ(Reply::Error("ERR syntax error").ErrorStatus().code(), Code::kInvalid);
  EXPECT_TRUE(Reply::String("x").ErrorStatus().ok());
  EXPECT_EQ(Reply::String("-12").AsInteger(), -12);
  EXPECT_EQ(Reply::String("12a").AsInteger(), std::nullopt);
  EXPECT_FALSE(Reply::Array({Reply::String("a"), Reply::Nil()}).AsStrings().ok());
}

}  // namespace
}  // namespace platform::redis
