// Write-back of one section: the rest of the file survives, the result
// reads back, the file is private.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/ini/ini.h"
#include "testing/temp_dir.h"

namespace platform::ini {
namespace {

class IniWrite : public ::testing::Test {
 protected:
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }
  // Names in the directory, to catch temporary files left behind.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir_.path().c_str());
    while (auto* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
    return out;
  }
  testing_util::TempDir dir_;
};

// Catches a write-back that loses other sections, comments or other keys
// of [account] (the registration secret lives there too), or that leaves
// the password world-readable.
TEST_F(IniWrite, SetsKeysAndKeepsTheRest) {
  const std::string before =
      "; node settings\n"
      "[global]\n"
      "zone_url = http://zone:8080\n"
      "\n"
      "[account]\n"
      "register_secret = s3cr3t\n"
      "node_id = old-id\n"
      "   old continuation\n"
      "# trailing comment in account\n"
      "\n"
      "[api]\n"
      "addr = :9008\n"
      "[account]\n"
      "node_id = repeated-later\n";
  auto path = dir_.Write("config.ini", before);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

  ASSERT_TRUE(WriteSection(path, "account", {{"node_id", "n-42"}, {"password", "ab12cd"}}).ok());

  const std::string after = testing_util::TempDir::Read(path);
  EXPECT_EQ(after,
            "; node settings\n"
            "[global]\n"
            "zone_url = http://zone:8080\n"
            "\n"
            "[account]\n"
            "register_secret = s3cr3t\n"
            "node_id = n-42\n"
            "# trailing comment in account\n"
            "\n"
            "[api]\n"
            "addr = :9008\n"
            "[account]\n"
            "password = ab12cd\n");
  EXPECT_EQ(modeOf(path), 0600u);
  auto d = Document::ParseFile(path);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->Find("account", "node_id"), "n-42");
  EXPECT_EQ(d->Find("account", "password"), "ab12cd");
  EXPECT_EQ(d->Find("account", "register_secret"), "s3cr3t");
  EXPECT_EQ(d->Find("api", "addr"), ":9008");
  EXPECT_EQ(entries(), (std::vector<std::string>{"config.ini"}));
}

TEST_F(IniWrite, CreatesFileOrSection) {
  auto fresh = dir_.File("new.ini");
  ASSERT_TRUE(WriteSection(fresh, "account", {{"node_id", "a"}, {"password", "b"}}).ok());
  EXPECT_EQ(testing_util::TempDir::Read(fresh), "[account]\nnode_id = a\npassword = b\n");
  EXPECT_EQ(modeOf(fresh), 0600u);

  auto existing = dir_.Write("other.ini", "[global]\ntype = common");  // no final line end
  ASSERT_TRUE(WriteSection(existing, "account", {{"node_id", "a"}}).ok());
  EXPECT_EQ(testing_util::TempDir::Read(existing), "[global]\ntype = common\n\n[account]\nnode_id = a\n");

  // Writing the same values again changes nothing.
  ASSERT_TRUE(WriteSection(existing, "account", {{"node_id", "a"}}).ok());
  EXPECT_EQ(testing_util::TempDir::Read(existing), "[global]\ntype = common\n\n[account]\nnode_id = a\n");

  auto crlf = dir_.Write("crlf.ini", "[account]\r\nnode_id = x\r\n");
  ASSERT_TRUE(WriteSection(crlf, "account", {{"node_id", "y"}, {"password", "z"}}).ok());
  EXPECT_EQ(testing_util::TempDir::Read(crlf), "[account]\r\nnode_id = y\r\npassword = z\r\n");
}

// Catches values that would read back differently (cut at an inline
// comment, split over lines) and the rewrite of a file we cannot parse.
TEST_F(IniWrite, RefusesWhatCannotRoundTrip) {
  const std::string original = "[account]\nnode_id = keep\n";
  auto path = dir_.Write("config.ini", original);
  const std::vector<std::pair<std::string, std::string>> bad[] = {
      {{"password", "a\nb"}},
      {{"password", "a ;b"}},
      {{"password", " lead"}},
      {{"pass=word", "x"}},
      {{"", "x"}},
      {{"password", std::string(kMaxLine, 'x')}},
      {{"k", "1"}, {"k", "2"}},
  };
  for (const auto& keys : bad) {
    auto s = WriteSection(path, "account", keys);
    EXPECT_EQ(s.code(), Code::kInvalid) << keys[0].first;
    EXPECT_EQ(s.message().find("a ;b"), std::string::npos) << "value in message";
  }
  EXPECT_EQ(WriteSection(path, "acc]ount", {{"k", "v"}}).code(), Code::kInvalid);
  EXPECT_EQ(testing_util::TempDir::Read(path), original);

  auto broken = dir_.Write("broken.ini", "[account]\nthis is not ini\n");
  EXPECT_EQ(WriteSection(broken, "account", {{"node_id", "x"}}).code(), Code::kInvalid);
  EXPECT_EQ(testing_util::TempDir::Read(broken), "[account]\nthis is not ini\n");

  // The directory is gone: nothing is written, the error says where.
  auto s = WriteSection(dir_.File("missing/dir/config.ini"), "account", {{"node_id", "x"}});
  EXPECT_EQ(s.code(), Code::kIo);
}

}  // namespace
}  // namespace platform::ini
