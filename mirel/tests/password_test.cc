/*
 * Pins the password hashing to known values, from the raw key derivation up to the comparison with
 * a stored hash. Pbkdf2Hex takes every parameter, while Pbkdf2 uses the current salt with a fixed
 * iteration count and length, and PasswordMatches compares such a hash with a stored one. The salt
 * is shared by the whole process, so a test that changes it must put the default back.
 */
#include "mirel/utils/password.h"

#include <gtest/gtest.h>

#include <string>

namespace mirel {
namespace {

// Published PBKDF2-HMAC-SHA256 vectors (RFC 7914 section 11 and the
// SHA-256 counterparts of the RFC 6070 cases). Catches a wrong digest,
// iteration count or key length handling.
TEST(Pbkdf2, KnownAnswerVectors) {
  // The wanted text has two hex digits per byte, so a len of 64 gives 128 digits. The case with
  // null bytes builds its strings with explicit lengths, as a plain literal would end at the first
  // null.
  struct Case {
    std::string password, salt;
    int iterations;
    size_t len;
    const char* want;
  };
  const Case cases[] = {
      {"passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000, 64,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
      {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "89b69d0516f829893c696226650a8687"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pbkdf2Hex(c.password, c.salt, c.iterations, c.len), c.want) << c.password;
  }
}

// Stored administrator hashes depend on these exact values: the default
// salt, 9999 iterations and 16 bytes. Computed with an independent
// implementation (Python's hashlib).
TEST(Pbkdf2, DefaultSaltHashesArePinned) {
  // The hashes below hold only for the default salt, so a salt left over from another test stops
  // here with a clear cause.
  ASSERT_EQ(PasswordSalt(), kDefaultPasswordSalt);
  EXPECT_EQ(Pbkdf2(""), "adf52c97d3aa70263bc7a3c3862035f3");
  EXPECT_EQ(Pbkdf2("admin"), "5d6084f29166b0f2ff7fcd80811ee41a");
  EXPECT_EQ(Pbkdf2("Passw0rd!"), "148d6bbef226fd563eaf12a0b1da919d");
}

TEST(Pbkdf2, SaltSettingIsCheckedAndUsed) {
  EXPECT_FALSE(SetPasswordSalt("short").ok());
  EXPECT_FALSE(SetPasswordSalt("6F02045ECB5C6DACDA56B8D1CB7E5950").ok());  // upper case
  // A refused salt leaves the current one in force.
  EXPECT_EQ(PasswordSalt(), kDefaultPasswordSalt);
  std::string other = "00112233445566778899aabbccddeeff";
  ASSERT_TRUE(SetPasswordSalt(other).ok());
  // Ties the short form to the full one: current salt, 9999 iterations, 16 bytes.
  EXPECT_EQ(Pbkdf2("admin"), Pbkdf2Hex("admin", other, 9999, 16));
  EXPECT_NE(Pbkdf2("admin"), "5d6084f29166b0f2ff7fcd80811ee41a");
  // Restores the default for tests that run later in this process.
  ASSERT_TRUE(SetPasswordSalt(kDefaultPasswordSalt).ok());
}

TEST(PasswordMatches, ComparesWholeHash) {
  EXPECT_TRUE(PasswordMatches("admin", "5d6084f29166b0f2ff7fcd80811ee41a"));
  // Only the last digit differs here, and the next case is a 31-digit prefix of the right hash;
  // both must fail.
  EXPECT_FALSE(PasswordMatches("admin", "5d940bf71e40622989b8de7222e35495"));
  EXPECT_FALSE(PasswordMatches("admin", "5dd23a58b789ff81bf7b257e4ab1f46"));
  EXPECT_FALSE(PasswordMatches("admin", ""));
  // HashEqual compares two plain texts, so two empty ones are equal. An empty stored hash still
  // never matches a password, whose hash has 32 digits.
  EXPECT_TRUE(HashEqual("", ""));
  EXPECT_FALSE(HashEqual("ab", "abc"));
}

}  // namespace
}  // namespace mirel
