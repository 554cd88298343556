// A loopback TCP port nobody listens on right now, for programs a test
// starts (another process may still take it before the program binds).
#pragma once

namespace testing_util {

int FreeLoopbackPort();

}  // namespace testing_util
