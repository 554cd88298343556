/*
 * Reads the test servers' addresses and the MariaDB login from environment variables, afresh on
 * each call. A missing or malformed address comes back with port 0, so ok() is false, while the
 * login falls back to defaults.
 */
#include "testing/env.h"

#include <cstdlib>

namespace testing_util {
namespace {

ServerAddr parse(const char* var) {
  const char* v = std::getenv(var);
  if (!v) return {};
  std::string s(v);
  // Splits at the last colon, so a host may contain colons itself.
  auto colon = s.rfind(':');
  if (colon == std::string::npos) return {};
  ServerAddr a;
  a.host = s.substr(0, colon);
  a.port = std::atoi(s.c_str() + colon + 1);
  if (a.port <= 0 || a.port > 65535) return {};
  return a;
}

std::string get(const char* var, const char* def) {
  const char* v = std::getenv(var);
  return v ? v : def;
}

}  // namespace

ServerAddr MysqlAddr() { return parse("ZERIN_TEST_MYSQL"); }
std::string MysqlUser() { return get("ZERIN_TEST_MYSQL_USER", "zerin_test"); }
std::string MysqlPassword() { return get("ZERIN_TEST_MYSQL_PASSWORD", "zerin_test"); }
ServerAddr RedisAddr() { return parse("ZERIN_TEST_REDIS"); }

}  // namespace testing_util
