// The admin program's answers to bodies refused before routing.
#include <gtest/gtest.h>

#include "admin/tests/admin_harness.h"
#include "admin/tests/back_end_refusals.h"

namespace admin::testing {
namespace {

class RefusalTest : public AdminProcessTest {};

// Catches: a 64 MiB body read (and kept) on the sign-in routes without
// credentials, a limit not held per route class, an over-long body reset
// instead of answered, and a deeply nested body answered otherwise than the
// binding's syntax error (or crashing the program).
TEST_F(RefusalTest, TooDeepAndTooLargeBodies) {
  WriteProfile(ProfileText());
  ASSERT_TRUE(Start()) << Output();
  ExpectBackEndRefusals("/admin/api/v1", [this](const std::string& method, const std::string& path,
                                                const std::string& body) { return CallBody(method, path, body); });
  EXPECT_EQ(Call("GET", "/admin/api/v1/information").status, 200) << Output();
}

// Catches: framing refusals answered in the server library's shape (an
// empty 400 kept alive, or {"message":...}) rather than the back end's,
// without the cross-origin header a browser needs to read them.
TEST_F(RefusalTest, FramingRefusalsInTheBackEndsShape) {
  WriteProfile(ProfileText());
  ASSERT_TRUE(Start()) << Output();
  ExpectBackEndFramingRefusals("/admin/api/v1", port());
  EXPECT_EQ(Call("GET", "/admin/api/v1/information").status, 200) << Output();
}

}  // namespace
}  // namespace admin::testing
