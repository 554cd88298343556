// The picture upload on the real program: what is refused before anything
// is written, where a stored picture lands, its upright copy and its URL,
// and a write into a full file system.
#include <sys/mount.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/tests/signed_in.h"
#include "platform/http/url.h"
#include "platform/image/image.h"
#include "testing/exif_jpeg.h"
#include "testing/large_pictures.h"
#include "testing/temp_dir.h"

namespace admin::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A width x height picture of noise (so it does not compress much).
platform::image::Image noise(int width, int height) {
  auto img = platform::image::Canvas(width, height, 1 << 24);
  EXPECT_TRUE(img.ok());
  std::mt19937 rng(7);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) img->SetPixel(x, y, rng() & 0x00FFFFFF);
  }
  return std::move(img).value();
}

// A width x height photo-like JPEG: smooth, so it compresses as photos do.
std::string smoothJpeg(int width, int height) {
  auto img = platform::image::Canvas(width, height, int64_t{width} * height);
  EXPECT_TRUE(img.ok());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      img->SetPixel(x, y, static_cast<uint32_t>((x * 255 / width) << 16 | (y * 255 / height)));
    }
  }
  return platform::image::EncodeJpeg(*img, 80).value_or("");
}

std::string png(int width, int height) { return platform::image::EncodePng(noise(width, height)).value_or(""); }
std::string jpeg(int width, int height) { return platform::image::EncodeJpeg(noise(width, height), 90).value_or(""); }

struct Part {
  std::string pic_type;
  std::optional<std::string> filename;  // none: no file part
  std::string content;
};

class PicturesTest : public SignedInTest {
 protected:
  void SetUp() override {
    SignedInTest::SetUp();
    if (HasFatalFailure()) return;
    staff_ = AddAdmin("staff", "staff@example.com", false);
    WriteProfile(ProfileText());
    ASSERT_TRUE(Start()) << Output();
  }
  void TearDown() override {
    if (mounted_) ::umount2(picDir().c_str(), MNT_DETACH);
    SignedInTest::TearDown();
  }
  std::string picDir() const { return confDir().path() + "/pic"; }

  platform::http::ClientResponse Upload(const Part& p) {
    const std::string b = "----zerinPicBoundary7";
    std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"pic_type\"\r\n\r\n" + p.pic_type + "\r\n";
    if (p.filename) {
      body += "--" + b + "\r\nContent-Disposition: form-data; name=\"pic\"; filename=\"" + *p.filename +
              "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + p.content + "\r\n";
    }
    body += "--" + b + "--\r\n";
    return CallBody("POST", "/admin/api/v1/pic", body, {{"Authorization", "Bearer " + TokenOf(staff_, "staff")}},
                    "multipart/form-data; boundary=" + b);
  }
  // Every regular file below the picture directory.
  std::vector<std::string> StoredFiles() const {
    std::vector<std::string> out;
    if (!fs::exists(picDir())) return out;
    for (const auto& e : fs::recursive_directory_iterator(picDir())) {
      if (e.is_regular_file()) out.push_back(e.path().string());
    }
    return out;
  }
  // The file a reply's "path" names, after the URL's escapes.
  std::string FileOf(const platform::http::ClientResponse& r) {
    auto j = json::parse(r.body);
    std::string path = j["path"].get<std::string>();
    EXPECT_EQ(path.rfind("/static/img/", 0), 0u) << path;
    return picDir() + platform::http::UrlDecode(path.substr(std::string("/static").size()), false);
  }

  int64_t staff_ = 0;
  bool mounted_ = false;
};

// Catches: a path leaving the picture directory, a picture stored that is
// no PNG or JPEG (or too large, or under a name that is none), and a
// refusal that still leaves a file.
TEST_F(PicturesTest, RefusedUploadsLeaveNoFile) {
  const std::string invalid = R"(400 {"errno":107,"errmsg":"invalid param"})";
  const std::string small = png(8, 8);
  // Just over pic_max_bytes the handler refuses the picture; far over it
  // (beyond the form's overhead) the server refuses the body unread, 413.
  std::string over = jpeg(16, 16);
  over.resize((10 << 20) + 1024, '\0');
  std::string huge = jpeg(16, 16);
  huge.resize(11 << 20, '\0');
  struct Row {
    const char* name;
    Part part;
    std::string said;  // "" : any 400/107
  };
  const Row cases[] = {
      {"no file", {"avatar", std::nullopt, ""}, R"(400 {"errno":107,"errmsg":"http: no such file"})"},
      {"empty type", {"", "a.png", small}, invalid},
      {"type with a slash", {"a/b", "a.png", small}, invalid},
      {"type with a backslash", {"a\\b", "a.png", small}, invalid},
      {"type ..", {"..", "a.png", small}, invalid},
      {"type .", {".", "a.png", small}, invalid},
      {"name ..", {"avatar", "..", small}, invalid},
      {"name .", {"avatar", "x/.", small}, invalid},
      {"name of a directory", {"avatar", "dir/", small}, invalid},
      {"text file", {"avatar", "notes.txt", "just some words\n"}, ""},
      {"text under a picture name", {"avatar", "notes.png", "just some words\n"}, ""},
      {"PNG under a text name", {"avatar", "a.txt", small}, ""},
      {"JPEG 1 KiB over the limit", {"avatar", "big.jpg", over}, ""},
      {"11 MiB JPEG",
       {"avatar", "big.jpg", huge},
       R"(413 {"errno":107,"errmsg":"code=413, message=Request Entity Too Large"})"},
      // Names the file system cannot take are the client's error, answered
      // without a path of the server.
      {"5,000-byte name",
       {"avatar", std::string(5000, 'n') + ".png", small},
       R"(400 {"errno":107,"errmsg":"the picture's name is too long"})"},
      {"5,000-byte type",
       {std::string(5000, 't'), "a.png", small},
       R"(400 {"errno":107,"errmsg":"pic_type is longer than 255 bytes"})"},
      {"name just too long for its copy",
       {"avatar", std::string(216, 'n') + ".png", small},
       R"(400 {"errno":107,"errmsg":"the picture's name is too long"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Upload(c.part);
    if (c.said.empty()) {
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_NE(r.body.find(R"("errno":107)"), std::string::npos) << r.body;
    } else {
      EXPECT_EQ(Said(r), c.said);
    }
    EXPECT_TRUE(StoredFiles().empty());
  }
}

// Catches: a picture decoded by the size it declares however large (a
// 1.6 GB allocation for a 20,000 x 20,000 PNG or JPEG of a few bytes a
// row), the refusal leaving a file, and a photo of 12 megapixels refused
// or not turned.
TEST_F(PicturesTest, PicturesDeclaringTooManyPixelsAreRefusedUnread) {
  const int64_t before = ResidentKb();
  ASSERT_GT(before, 0);
  const std::string refusal = R"(400 {"errno":107,"errmsg":"the picture has more than 40000000 pixels"})";
  EXPECT_EQ(Said(Upload({"avatar", "bomb.png", testing_util::ZeroPng(20000, 20000)})), refusal);
  EXPECT_EQ(Said(Upload({"avatar", "bomb.jpg", testing_util::JpegDeclaring(jpeg(16, 16), 20000, 20000)})), refusal);
  EXPECT_EQ(Said(Upload({"avatar", "wide.png", testing_util::ZeroPng(40001, 1000)})), refusal);
  EXPECT_TRUE(StoredFiles().empty());
  const int64_t after = ResidentKb();
  EXPECT_LT(after - before, 50 * 1024) << before << " kB before, " << after << " kB after";
  std::printf("program resident %lld kB before the three uploads, %lld kB after\n", static_cast<long long>(before),
              static_cast<long long>(after));

  // A 4,000 x 3,000 photo taken on its side is stored and turned upright.
  auto photo = Upload({"avatar", "photo.jpg", testing_util::WithExif(smoothJpeg(4000, 3000), {6, 4000, 3000})});
  ASSERT_EQ(photo.status, 200) << photo.body;
  auto img = platform::image::Decode(testing_util::TempDir::Read(FileOf(photo)));
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->width(), 3000);
  EXPECT_EQ(img->height(), 4000);
}

// Catches: directory parts of the client's name used, the copy not turned
// by the orientation, a PNG's copy not JPEG, and a URL that is not escaped
// or names no file.
TEST_F(PicturesTest, StoredPicturesAndTheirCopies) {
  auto turned = Upload({"avatar", "photo.jpg", testing_util::WithExif(jpeg(40, 20), {6, 40, 20})});
  ASSERT_EQ(turned.status, 200) << turned.body;
  std::string copy = FileOf(turned);
  const std::string tail = "_photo_rotate.jpg";
  ASSERT_GT(copy.size(), tail.size());
  EXPECT_EQ(copy.substr(copy.size() - tail.size()), tail);
  ASSERT_TRUE(fs::exists(copy)) << copy;
  auto img = platform::image::Decode(testing_util::TempDir::Read(copy));
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->width(), 20);
  EXPECT_EQ(img->height(), 40);
  // The upload itself stays beside its copy.
  EXPECT_TRUE(fs::exists(copy.substr(0, copy.size() - tail.size()) + "_photo.jpg"));

  auto escaped = Upload({"avatar", "../../outside/my pic.PNG", png(6, 4)});
  ASSERT_EQ(escaped.status, 200) << escaped.body;
  EXPECT_NE(escaped.body.find("my%20pic_rotate.PNG"), std::string::npos) << escaped.body;
  std::string png_copy = FileOf(escaped);
  ASSERT_TRUE(fs::exists(png_copy)) << png_copy;
  EXPECT_EQ(fs::path(png_copy).parent_path().parent_path().parent_path(), fs::path(picDir() + "/img")) << png_copy;
  EXPECT_EQ(testing_util::TempDir::Read(png_copy).substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_FALSE(fs::exists(confDir().path() + "/outside"));
  EXPECT_EQ(StoredFiles().size(), 4u);

  // The directory is the first character of the object id that leads the name.
  std::string name = fs::path(copy).filename().string();
  EXPECT_EQ(fs::path(copy).parent_path().filename().string(), name.substr(0, 1));
  EXPECT_EQ(name[24], '_');
}

// Catches: a failed write answered as success, or its partial file left.
TEST_F(PicturesTest, FullFileSystemLeavesNoPartialFile) {
  fs::create_directories(picDir());
  if (::mount("tmpfs", picDir().c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  mounted_ = true;
  const std::string big = png(200, 200);
  ASSERT_GT(big.size(), 100000u);
  auto r = Upload({"avatar", "big.png", big});
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_NE(r.body.find(R"("errno":100)"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("No space left on device"), std::string::npos) << r.body;
  EXPECT_TRUE(StoredFiles().empty());
}

// Catches: a partial upright copy left beside a stored picture when the
// file system fills up while the copy is written.
TEST_F(PicturesTest, FullFileSystemLeavesNoPartialCopy) {
  const std::string picture = png(256, 256);
  auto copy = platform::image::EncodeJpeg(platform::image::Decode(picture).value(), 50);
  ASSERT_TRUE(copy.ok());
  ASSERT_GT(copy->size(), 8192u);
  // Room for the upload and one more page.
  const size_t pages = (picture.size() + 4095) / 4096 + 1;
  fs::create_directories(picDir());
  const std::string size = "size=" + std::to_string(pages * 4096);
  if (::mount("tmpfs", picDir().c_str(), "tmpfs", 0, size.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  mounted_ = true;
  auto r = Upload({"avatar", "fits.png", picture});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("_fits.png\"}"), std::string::npos) << r.body;
  EXPECT_EQ(testing_util::TempDir::Read(FileOf(r)), picture);
  EXPECT_EQ(StoredFiles().size(), 1u);
}

}  // namespace
}  // namespace admin::testing
