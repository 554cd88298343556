// Turning uploads upright: orientation from EXIF, canvas from the tags,
// names of the copies, refused names and oversized canvases.
#include "infras/repos/pic_repo.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/image/image.h"
#include "testing/exif_jpeg.h"
#include "testing/temp_dir.h"

namespace infras::repos {
namespace {

std::string jpegOf(int w, int h) {
  auto c = platform::image::Canvas(w, h, int64_t{w} * h);
  EXPECT_TRUE(c.ok());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) c->SetPixel(x, y, 0x00808080);
  }
  return *platform::image::EncodeJpeg(*c, 90);
}

std::string pngOf(int w, int h) {
  auto c = platform::image::Canvas(w, h, int64_t{w} * h);
  EXPECT_TRUE(c.ok());
  return *platform::image::EncodePng(*c);
}

class PicRepoTest : public ::testing::Test {
 protected:
  std::string dir() const { return dir_.path() + "/"; }
  platform::Result<platform::image::Image> decodeFile(const std::string& name) {
    return platform::image::Decode(dir_.Read(dir_.File(name)));
  }
  testing_util::TempDir dir_;
};

// Catches the canvas taken from the pixels instead of the tags, a turn
// that does not swap width and height, and a wrong copy name.
TEST_F(PicRepoTest, OrientationSixTurnsAQuarter) {
  dir_.Write("p.jpg", testing_util::WithExif(jpegOf(40, 30), {6, 4000, 3000}));
  auto [ok, name] = PicRepo().UploadRotate(dir(), "p.jpg");
  ASSERT_TRUE(ok);
  EXPECT_EQ(name, "p_rotate.jpg");
  auto img = decodeFile(name);
  ASSERT_TRUE(img.ok()) << img.status().ToString();
  EXPECT_EQ(img->width(), 3000);
  EXPECT_EQ(img->height(), 4000);
  EXPECT_FALSE(dir_.Read(dir_.File("p.jpg")).empty());  // the upload stays
}

struct NameCase {
  std::string upload, want;
};

// Catches a copy that is not JPEG data, and names split at the wrong dot.
TEST_F(PicRepoTest, PicturesWithoutExifAreCopiedAsJpeg) {
  const NameCase cases[] = {
      {"a.png", "a_rotate.png"}, {"a.b.jpg", "a.b.jpg_rotate.jpg"}, {"plain", "plain_rotate.jpg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upload);
    dir_.Write(c.upload, c.upload == "a.png" ? pngOf(12, 8) : jpegOf(12, 8));
    auto [ok, name] = PicRepo().UploadRotate(dir(), c.upload);
    ASSERT_TRUE(ok);
    EXPECT_EQ(name, c.want);
    std::string data = dir_.Read(dir_.File(name));
    EXPECT_EQ(data.substr(0, 3), "\xFF\xD8\xFF");
    auto img = platform::image::Decode(data);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->width(), 12);
  }
}

// Catches a path in the name reaching the file system, an undecodable
// upload answered as done, and a canvas of the upload's choosing drawn
// whatever its size.
TEST_F(PicRepoTest, RefusedNamesAndPictures) {
  for (const char* bad : {"../x", "a\\b", "d/x.jpg", "..", ""}) {
    auto [ok, name] = PicRepo().UploadRotate(dir(), bad);
    EXPECT_FALSE(ok) << bad;
    EXPECT_EQ(name, bad);
  }
  dir_.Write("x.txt", "not a picture");
  EXPECT_EQ(PicRepo().UploadRotate(dir(), "x.txt"), std::make_pair(false, std::string("x.txt")));
  EXPECT_EQ(PicRepo().UploadRotate(dir(), "missing.jpg"), std::make_pair(false, std::string("missing.jpg")));
  dir_.Write("huge.jpg", testing_util::WithExif(jpegOf(10, 10), {1, 10000, 6000}));
  EXPECT_EQ(PicRepo().UploadRotate(dir(), "huge.jpg"), std::make_pair(false, std::string("huge.jpg")));
  struct stat st;
  EXPECT_NE(::stat((dir() + "huge_rotate.jpg").c_str(), &st), 0);
}

}  // namespace
}  // namespace infras::repos
