// A test on its own Redis database with mirel::cache's pool set up on it,
// for the stores that borrow from that pool.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "mirel/utils/cache/redis.h"
#include "testing/env.h"
#include "testing/redis_fixture.h"

namespace bll::testing {

class CachePoolTest : public testing_util::RedisTest {
 protected:
  void SetUp() override {
    RedisTest::SetUp();
    auto a = testing_util::RedisAddr();
    ASSERT_TRUE(mirel::cache::Init("redis://" + a.host + ":" + std::to_string(a.port), 4, 60, db(), "").ok());
  }
  void TearDown() override {
    mirel::cache::Close();
    RedisTest::TearDown();
  }
};

}  // namespace bll::testing
