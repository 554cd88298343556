// GoogleTest main for every test program of the project.
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  // A peer that closes a socket must not kill the test with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
