/*
 * Pins the exact text a mail message is rendered to, along with the base64, address check and
 * attachment helpers around it. The rendering tests start from one small base message, change a
 * field or add an attachment, call Bytes() with a fixed time and compare the whole text or search
 * it for fragments. Because the Date header follows the process time zone, their fixture sets TZ
 * to UTC before a test and puts the old value back afterwards. The tests on address lists, files,
 * base64 and plain addresses do not depend on the zone and run without that fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>

#include "notification/email/message.h"
#include "testing/temp_dir.h"

namespace notification::email {
namespace {

// A std::string copy, so that the expected texts can be joined around it with +.
const std::string kB(kBoundary);

// 2026-01-01 00:00:00 UTC.
const auto kNow = std::chrono::system_clock::from_time_t(1767225600);

// Runs its tests in UTC, since Bytes() writes the Date header in local time and the expected texts
// would otherwise depend on the machine.
class MimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied before setenv() below, which may invalidate the pointer that getenv() returned.
    old_tz_ = tz ? tz : "";
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC0", 1);
    // Makes the C library take up the changed TZ; setenv() alone need not affect later local time
    // conversions.
    tzset();
  }
  // The environment belongs to the whole process, so a zone left behind would leak into later
  // tests. This also undoes the zones that DateInLocalZone sets itself.
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string old_tz_;
  // Tells a TZ that was unset from one set to the empty string, since both leave old_tz_ empty.
  bool had_tz_ = false;
};

// The smallest message with an HTML body. Its values encode without padding: the subject "abc"
// becomes YWJj and the 9 body bytes become the 12 characters PGI+aGk8L2I+.
Message base() {
  Message m;
  m.from = {"Zerin", "a@x.test"};
  m.to = {"b@y.test"};
  m.subject = "abc";
  m.body = "<b>hi</b>";
  m.body_content_type = "text/html";
  return m;
}

// Catches: a header order, line end or body encoding that differs from the
// form the mail readers were shown.
TEST_F(MimeTest, SinglePartGolden) {
  EXPECT_EQ(base().Bytes(kNow),
            "From: \"Zerin\" <a@x.test>\r\n"
            "Date: Thu, 01 Jan 2026 00:00:00 +0000\r\n"
            "To: b@y.test\r\n"
            "Subject: =?UTF-8?B?YWJj?=\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "\r\n"
            "PGI+aGk8L2I+\r\n");
}

// With one attachment the body moves into the first part and the headers announce multipart/mixed.
// The blank lines around the boundaries and the missing line end after the closing one are part of
// the expected bytes.
TEST_F(MimeTest, MultipartGolden) {
  Message m = base();
  m.AttachBuffer("a.txt", "hello", false);
  EXPECT_EQ(m.Bytes(kNow),
            "From: \"Zerin\" <a@x.test>\r\n"
            "Date: Thu, 01 Jan 2026 00:00:00 +0000\r\n"
            "To: b@y.test\r\n"
            "Subject: =?UTF-8?B?YWJj?=\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=" +
                kB +
                "\r\n"
                "\r\n--" +
                kB +
                "\r\n"
                "Content-Type: text/html; charset=utf-8\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "\r\n"
                "PGI+aGk8L2I+\r\n"
                "\r\n\r\n--" +
                kB +
                "\r\n"
                "Content-Type: text/plain; charset=utf-8\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=\"=?UTF-8?B?YS50eHQ=?=\"\r\n"
                "\r\n"
                "aGVsbG8=\r\n--" +
                kB + "--");
}

// One case per rule of the text: how the message is changed, texts that
// must appear and texts that must not.
TEST_F(MimeTest, Rules) {
  // 57 zero bytes are 19 groups of three, and each group encodes to AAAA, which gives 76
  // characters: exactly one full base64 line.
  const std::string line76(76, 'A');
  struct Case {
    const char* name;
    std::function<void(Message&)> change;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  };
  // The long subject is 60 + 3 = 63 bytes, so 84 base64 characters that must stay in one encoded
  // word. The 57 and 58 byte attachments sit on both sides of the line limit: a full line brings
  // its own CR LF before the one ahead of the boundary, while the short rest "AA==" does not.
  const Case cases[] = {
      {"no attachment: no boundary, no multipart header", [](Message&) {}, {}, {kB, "multipart"}},
      {"empty subject",
       [](Message& m) { m.subject.clear(); },
       {"\r\nSubject: =?UTF-8?B?"
        "?=\r\n"},
       {}},
      {"utf-8 subject, one word unfolded",
       [](Message& m) { m.subject = std::string(60, 'x') + "\xe4\xbd\xa0"; },
       {"\r\nSubject: "
        "=?UTF-8?B?eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh45L2g?=\r\n"},
       {}},
      {"two To joined by a comma",
       [](Message& m) {
         m.to = {"b@y.test", "c@y.test"};
       },
       {"\r\nTo: b@y.test,c@y.test\r\n"},
       {"Cc:"}},
      {"Cc shown, Bcc not",
       [](Message& m) {
         m.cc = {"c@y.test", "d@y.test"};
         m.bcc = {"hidden@y.test"};
       },
       {"\r\nCc: c@y.test,d@y.test\r\n"},
       {"hidden", "Bcc"}},
      {"From without a name", [](Message& m) { m.from.name.clear(); }, {"From: <a@x.test>\r\n"}, {}},
      {"From name quoted with escapes",
       [](Message& m) { m.from.name = "Zerin \"Ops\" \\ Team"; },
       {"From: \"Zerin \\\"Ops\\\" \\\\ Team\" <a@x.test>\r\n"},
       {}},
      {"From name not ASCII as an encoded word",
       [](Message& m) { m.from.name = "\xe9\x80\x9a\xe7\x9f\xa5"; },
       {"From: =?UTF-8?B?6YCa55+l?= <a@x.test>\r\n"},
       {}},
      {"Reply-To only when set",
       [](Message& m) { m.reply_to = "r@y.test"; },
       {"\r\nSubject: =?UTF-8?B?YWJj?=\r\nReply-To: r@y.test\r\nMIME-Version: 1.0\r\n"},
       {}},
      {"attachment of 57 bytes: one line of 76 and CR LF",
       [](Message& m) { m.AttachBuffer("x.bin", std::string(57, '\0'), false); },
       {"\r\n\r\n" + line76 + "\r\n\r\n--" + kB + "--"},
       {}},
      {"attachment of 58 bytes: 76, CR LF and 4",
       [](Message& m) { m.AttachBuffer("x.bin", std::string(58, '\0'), false); },
       {"\r\n\r\n" + line76 + "\r\nAA==\r\n--" + kB + "--"},
       {}},
      {"unknown extension",
       [](Message& m) { m.AttachBuffer("data.zzq", "x", false); },
       {"Content-Type: application/octet-stream\r\n"},
       {}},
      {"no extension",
       [](Message& m) { m.AttachBuffer("README", "x", false); },
       {"Content-Type: application/octet-stream\r\n"},
       {}},
      {"known extension",
       [](Message& m) { m.AttachBuffer("p.PDF", "x", false); },
       {"Content-Type: application/pdf\r\n"},
       {}},
      {"inline part unchanged",
       [](Message& m) { m.AttachBuffer("note.eml", "Subject: n\r\n\r\n.dot\r\n", true); },
       {"Content-Type: message/rfc822\r\nContent-Disposition: inline; filename=\"note.eml\"\r\n\r\n"
        "Subject: n\r\n\r\n.dot\r\n\r\n--" +
        kB + "--"},
       {}},
  };
  for (const auto& c : cases) {
    // A fresh message per case, so that no change carries over into the next one.
    Message m = base();
    c.change(m);
    const std::string text = m.Bytes(kNow);
    for (const auto& h : c.has) EXPECT_NE(text.find(h), std::string::npos) << c.name << "\n" << text;
    for (const auto& l : c.lacks) EXPECT_EQ(text.find(l), std::string::npos) << c.name << "\n" << text;
  }
}

// Catches: a body line that passes SMTP's 998-octet limit.
TEST_F(MimeTest, LongBodyLinesStayShort) {
  Message m = base();
  // 5000 bytes encode to 6668 characters, which makes 87 lines of 76 and a last one of 56.
  m.body = std::string(5000, 'x');
  const std::string text = m.Bytes(kNow);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    EXPECT_LE(end - start, 76u);
    // Steps over the CR LF. When none was found, end is the text size, so this passes it and ends
    // the loop.
    start = end + 2;
  }
  // The first empty line ends the headers. With the line breaks removed, the rest must decode to
  // the original body, so folding has lost nothing.
  auto body = text.substr(text.find("\r\n\r\n") + 4);
  body.erase(std::remove(body.begin(), body.end(), '\r'), body.end());
  body.erase(std::remove(body.begin(), body.end(), '\n'), body.end());
  EXPECT_EQ(*Base64Decode(body), m.body);
}

TEST_F(MimeTest, DateInLocalZone) {
  // POSIX TZ offsets count westward, so -8 means eight hours ahead of UTC and midnight becomes
  // 08:00 +0800. The second zone, 5:30 behind, moves the date back to 31 December and checks that
  // the minutes of the offset are kept.
  setenv("TZ", "<+08>-8", 1);
  tzset();
  const std::string text = base().Bytes(kNow);
  EXPECT_NE(text.find("\r\nDate: Thu, 01 Jan 2026 08:00:00 +0800\r\n"), std::string::npos) << text;
  setenv("TZ", "<-0530>5:30", 1);
  tzset();
  EXPECT_NE(base().Bytes(kNow).find("\r\nDate: Wed, 31 Dec 2025 18:30:00 -0530\r\n"), std::string::npos);
}

TEST(Message, TolistIsToCcBccInOrder) {
  Message m;
  m.to = {"a@t", "b@t"};
  m.cc = {"c@t"};
  m.bcc = {"a@t"};
  // An address in both To and Bcc stays in the list twice; duplicates are not merged.
  EXPECT_EQ(m.Tolist(), (std::vector<std::string>{"a@t", "b@t", "c@t", "a@t"}));
}

// Catches: a second file of one name kept beside the first, or a failed
// read that changes the message.
TEST(Message, AttachByPath) {
  testing_util::TempDir dir;
  const std::string a = dir.Write("one/report.txt", "first");
  const std::string b = dir.Write("two/report.txt", "second");
  Message m;
  ASSERT_TRUE(m.Attach(a).ok());
  ASSERT_TRUE(m.Inline(b).ok());
  // Attachments are keyed by file name without the directory, so the second report.txt replaces
  // the data of the first and its inline flag as well.
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments["report.txt"].data, "second");
  EXPECT_TRUE(m.attachments["report.txt"].inline_);
  EXPECT_EQ(m.Attach(dir.File("missing.txt")).code(), platform::Code::kNotFound);
  EXPECT_EQ(m.attachments.size(), 1u);
}

TEST(Base64, RoundTripAndRefusals) {
  // Lengths 0 to 4 cover every padding form. The last string has an explicit length because it
  // starts with a NUL byte.
  for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
    auto d = Base64Decode(Base64Encode(s));
    ASSERT_TRUE(d.ok()) << s;
    EXPECT_EQ(*d, s);
  }
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
  // Line breaks inside the text are skipped, as folded base64 needs.
  EXPECT_EQ(*Base64Decode("c2Vj\r\ncmV0"), "secret");
  // In order: a length that is no multiple of four, padding before the end, three padding signs,
  // characters outside the alphabet, and data after the padding.
  for (const char* bad : {"abc", "ab=c", "a===", "@@@@", "YQ==YQ=="}) {
    EXPECT_FALSE(Base64Decode(bad).ok()) << bad;
  }
}

TEST(IsPlainAddress, Cases) {
  struct Case {
    std::string a;
    bool ok;
  };
  // Line breaks, spaces, commas and angle brackets would change the meaning of a header or an SMTP
  // command. The explicit length 9 keeps the NUL inside the string instead of ending it there. A
  // quoted local part is refused too, although mail standards permit it.
  const Case cases[] = {
      {"a@x.test", true},
      {"first.last+tag@sub.x.test", true},
      {"a@x.test\r\nBcc: b@y.test", false},
      {"a@x.test\n", false},
      {std::string("a@x\0.test", 9), false},
      {"a b@x.test", false},
      {"<a@x.test>", false},
      {"a@x.test,b@y.test", false},
      {"\"a\"@x.test", false},
      {"a@x.test\x7f", false},
      {"", false},
      {"@x.test", false},
      {"a@", false},
      {"nobody", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainAddress(c.a), c.ok) << c.a;
}

}  // namespace
}  // namespace notification::email
