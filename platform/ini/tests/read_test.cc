// Reading and merging INI files: inih's rules as built here, merge order,
// typed getters.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/ini/ini.h"
#include "testing/temp_dir.h"

namespace platform::ini {
namespace {

Document parse(const std::string& text) {
  auto d = Document::Parse(text);
  EXPECT_TRUE(d.ok()) << d.status().ToString();
  return d.ok() ? std::move(*d) : Document();
}

// Pins down the syntax of the inih build we link, so a different build
// (other inline-comment or multi-line settings) is noticed.
TEST(IniSyntax, Rules) {
  Document d = parse(
      "\xEF\xBB\xBF"
      "top = before any section\r\n"
      "[log]\n"
      "level = 6 ; inline comment\n"
      "tag = a#b\n"
      "note = x;y\n"
      "  # indented comment, not a continuation\n"
      "quoted = \"kept\"\n"
      "colon : works\n"
      "multi = first\n"
      "  second\n"
      "\tthird\n"
      "Level = 3\n"
      "dup = 1\n"
      "dup = 2\n"
      "empty =\n"
      "[log.syslog]\n"
      "[global]\n"
      "; comment\n"
      "# comment\n");
  EXPECT_EQ(d.Find("", "top"), "before any section");
  EXPECT_EQ(d.Find("log", "level"), "6");
  EXPECT_EQ(d.Find("log", "tag"), "a#b");
  EXPECT_EQ(d.Find("log", "note"), "x;y");
  EXPECT_EQ(d.Find("log", "quoted"), "\"kept\"");
  EXPECT_EQ(d.Find("log", "colon"), "works");
  EXPECT_EQ(d.Find("log", "multi"), "first\nsecond\nthird");
  EXPECT_EQ(d.Find("log", "Level"), "3");  // names are case-sensitive
  EXPECT_EQ(d.Find("log", "dup"), "2");
  EXPECT_EQ(d.Find("log", "empty"), "");
  // Sections without keys are present: start-up checks rely on it.
  EXPECT_TRUE(d.HasSection("log.syslog"));
  EXPECT_TRUE(d.HasSection("global"));
  EXPECT_FALSE(d.HasSection("api"));
  EXPECT_EQ(d.Sections(), (std::vector<std::string>{"", "log", "log.syslog", "global"}));
  EXPECT_EQ(d.Keys("log"),
            (std::vector<std::string>{"level", "tag", "note", "quoted", "colon", "multi", "Level", "dup", "empty"}));
  EXPECT_TRUE(d.Keys("global").empty());
}

// Catches silent truncation and skipped lines: inih alone would cut a
// long line or name and go on.
TEST(IniSyntax, ErrorsNameTheLine) {
  const std::string long_value(kMaxLine - 4, 'v');  // "k = " + value is exactly kMaxLine
  EXPECT_TRUE(Document::Parse("[s]\nk = " + long_value + "\n").ok());
  const struct {
    std::string text;
    std::string where;
  } cases[] = {
      {"[s]\nk = " + long_value + "v\n", "x.ini:2: line longer"},
      {"[s]\n" + std::string(kMaxName + 1, 'k') + " = v\n", "x.ini:2: key name longer"},
      {"[" + std::string(kMaxName + 1, 's') + "]\n", "x.ini:1: section name longer"},
      {"[s]\nk = v\nno value here\nz = 1\n", "x.ini:3:"},
      {"[s\nk = v\n", "x.ini:1:"},
      {"[s]\nk = v ; comment = more\nx ;= y\n", "x.ini:3:"},
      {std::string("[s]\nk = a\0b\n", 11), "x.ini:2: NUL"},
  };
  for (const auto& c : cases) {
    auto d = Document::Parse(c.text, "x.ini");
    ASSERT_FALSE(d.ok()) << c.where;
    EXPECT_EQ(d.status().code(), Code::kInvalid);
    EXPECT_EQ(d.status().message().rfind(c.where, 0), 0u) << d.status().message();
  }
}

// Lenient getters fall back to the default on absent, empty and bad
// values; strict ones tell the two failures apart.
TEST(IniValues, TypedGettersAndDefaults) {
  Document d = parse(
      "[t]\n"
      "yes1 = yes\nyes2 = ON\nyes3 = True\nyes4 = 1\n"
      "no1 = off\nno2 = FALSE\nno3 = 0\nno4 = No\n"
      "badbool = maybe\n"
      "i = -42\nplus = +7\nbig = 9223372036854775807\nover = 9223372036854775808\n"
      "hex = 0x10\nspace = 1 2\nfrac = 1.5\nu = 18446744073709551615\nneg = -1\n"
      "d = 2.5e3\ninf = inf\nempty =\n");
  const struct {
    const char* key;
    bool def;
    bool want;
  } bools[] = {
      {"yes1", false, true},   {"yes2", false, true},     {"yes3", false, true}, {"yes4", false, true},
      {"no1", true, false},    {"no2", true, false},      {"no3", true, false},  {"no4", true, false},
      {"badbool", true, true}, {"badbool", false, false}, {"empty", true, true}, {"absent", true, true},
  };
  for (const auto& c : bools) EXPECT_EQ(d.GetBool("t", c.key, c.def), c.want) << c.key;

  EXPECT_EQ(d.GetInt("t", "i", 0), -42);
  EXPECT_EQ(d.GetInt("t", "plus", 0), 7);
  EXPECT_EQ(d.GetInt("t", "big", 5), 5);  // out of int range
  EXPECT_EQ(d.GetInt64("t", "big", 0), INT64_MAX);
  EXPECT_EQ(d.GetInt64("t", "over", 9), 9);
  EXPECT_EQ(d.GetInt("t", "hex", 3), 3);
  EXPECT_EQ(d.GetInt("t", "space", 3), 3);
  EXPECT_EQ(d.GetInt("t", "frac", 3), 3);
  EXPECT_EQ(d.GetInt("t", "empty", 7), 7);
  EXPECT_EQ(d.GetInt("nosection", "i", 7), 7);
  EXPECT_EQ(d.GetUint64("t", "u", 0), UINT64_MAX);
  EXPECT_EQ(d.GetUint64("t", "neg", 8), 8u);  // no wrap-around of negatives
  EXPECT_DOUBLE_EQ(d.GetDouble("t", "d", 0), 2500);
  EXPECT_DOUBLE_EQ(d.GetDouble("t", "inf", 1), 1);
  EXPECT_EQ(d.GetString("t", "i", "x"), "-42");
  EXPECT_EQ(d.GetString("t", "empty", "express"), "express");
  EXPECT_EQ(d.GetString("t", "absent"), "");

  EXPECT_EQ(d.ReadInt("t", "absent").status().code(), Code::kNotFound);
  EXPECT_EQ(d.ReadInt("t", "empty").status().code(), Code::kNotFound);
  auto bad = d.ReadInt("t", "hex");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().code(), Code::kInvalid);
  EXPECT_EQ(bad.status().message(), "[t] hex: '0x10' is not an integer");
  EXPECT_EQ(*d.ReadBool("t", "yes2"), true);
}

class IniLoad : public ::testing::Test {
 protected:
  testing_util::TempDir dir_;
};

// Catches a wrong merge order or a required file treated as optional.
TEST_F(IniLoad, LaterFilesWin) {
  auto a = dir_.Write("etc/profile.ini", "[log]\nlevel = 7\n[global]\nmode = saas\ntype = common\n");
  auto b = dir_.Write("profile.ini", "[global]\nmode = express\n[api]\n");
  auto c = dir_.Write("config.ini", "[global]\nmode = enterprise\n[account]\nnode_id = n1\n");
  auto missing = dir_.File("nothere.ini");

  auto d = Load({{a, true}, {missing, false}, {b, false}, {c, false}});
  ASSERT_TRUE(d.ok()) << d.status().ToString();
  EXPECT_EQ(d->Find("global", "mode"), "enterprise");
  EXPECT_EQ(d->Find("global", "type"), "common");  // kept from the first file
  EXPECT_EQ(d->Find("log", "level"), "7");
  EXPECT_TRUE(d->HasSection("api"));
  EXPECT_EQ(d->Find("account", "node_id"), "n1");
  EXPECT_EQ(d->Sections(), (std::vector<std::string>{"log", "global", "api", "account"}));

  auto only_first = Load({{a, true}, {missing, false}});
  ASSERT_TRUE(only_first.ok());
  EXPECT_EQ(only_first->Find("global", "mode"), "saas");

  auto no_profile = Load({{missing, true}, {c, false}});
  ASSERT_FALSE(no_profile.ok());
  EXPECT_EQ(no_profile.status().code(), Code::kNotFound);
  EXPECT_EQ(no_profile.status().message(), missing + ": No such file or directory");
}

// An optional file that exists but is broken or unreadable still stops
// the load: skipping it would run with settings the operator did not mean.
TEST_F(IniLoad, BrokenOptionalFileIsAnError) {
  auto a = dir_.Write("profile.ini", "[log]\n");
  auto broken = dir_.Write("config.ini", "[log]\nlevel 7\n");
  auto d = Load({{a, true}, {broken, false}});
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.status().code(), Code::kInvalid);
  EXPECT_NE(d.status().message().find("config.ini:2"), std::string::npos) << d.status().message();

  auto as_dir = Load({{a, true}, {dir_.path(), false}});
  ASSERT_FALSE(as_dir.ok());
  EXPECT_EQ(as_dir.status().code(), Code::kIo);

  if (::geteuid() != 0) {  // root reads anything
    auto locked = dir_.Write("locked.ini", "[x]\n");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    auto r = Load({{a, true}, {locked, false}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), Code::kIo);
  }
}

}  // namespace
}  // namespace platform::ini
