// GoogleTest main for every test program of the project.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  // A peer that closes a socket must not kill the test with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // With TZ unset, glibc re-reads the zone file on every mktime/localtime
  // call from whichever thread calls it; pin it once, before any thread
  // starts, so multi-threaded date conversions do not race inside tzset.
  setenv("TZ", ":/etc/localtime", 0);
  tzset();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
