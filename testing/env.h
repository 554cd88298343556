// Where the throwaway servers of scripts/test listen. The script exports
// these variables for the test processes only; programs never read them.
//   ZERIN_TEST_MYSQL  host:port of MariaDB   (user ZERIN_TEST_MYSQL_USER,
//                     password ZERIN_TEST_MYSQL_PASSWORD, all privileges)
//   ZERIN_TEST_REDIS  host:port of Redis (64 databases)
#pragma once

#include <string>

namespace testing_util {

struct ServerAddr {
  std::string host;
  int port = 0;
  bool ok() const { return port > 0; }
};

// Empty (port 0) when the variable is not set or malformed.
ServerAddr MysqlAddr();
std::string MysqlUser();
std::string MysqlPassword();
ServerAddr RedisAddr();

}  // namespace testing_util
