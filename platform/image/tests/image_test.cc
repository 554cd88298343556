// Decoding, turning, encoding, captcha images and EXIF tags.
#include "platform/image/image.h"

#include <gtest/gtest.h>

#include "platform/image/exif.h"
#include "testing/exif_jpeg.h"
#include "testing/large_pictures.h"
#include "testing/temp_dir.h"

namespace platform::image {
namespace {

// Catches a size read from the wrong bytes, a frame header missed behind
// other segments (EXIF, tables), a picture of another format or a cut
// header taken for a size, and a read past the end of a cut header.
TEST(ImageTest, DeclaredSizeIsReadFromTheHeaderAlone) {
  auto small = Canvas(7, 5, 100);
  ASSERT_TRUE(small.ok());
  const std::string png = EncodePng(*small).value_or("");
  const std::string jpeg = testing_util::WithExif(EncodeJpeg(*small, 80).value_or(""), {6, 7, 5});
  struct Row {
    std::string data;
    int64_t width, height;
  };
  const Row rows[] = {
      {png, 7, 5},
      {jpeg, 7, 5},
      {testing_util::ZeroPng(20000, 30000), 20000, 30000},
      {testing_util::JpegDeclaring(jpeg, 65535, 20000), 65535, 20000},
  };
  for (const auto& r : rows) {
    auto size = DeclaredSize(r.data);
    ASSERT_TRUE(size.ok()) << size.status().ToString();
    EXPECT_EQ(size->width, r.width);
    EXPECT_EQ(size->height, r.height);
  }
  // Every prefix cut before the size is complete fails.
  for (size_t n = 0; n < 24; ++n) EXPECT_FALSE(DeclaredSize(png.substr(0, n)).ok()) << "png " << n;
  const size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  for (size_t n = 0; n < sof + 9; ++n) EXPECT_FALSE(DeclaredSize(jpeg.substr(0, n)).ok()) << "jpeg " << n;
  EXPECT_FALSE(DeclaredSize("GIF89a\x07\x00\x05\x00").ok());
  EXPECT_FALSE(DeclaredSize(std::string("\xFF\xD8\xFF\xDA\x00\x02", 6)).ok());  // scan before any frame
}

constexpr uint32_t kRed = 0x00FF0000;

// Catches a turn the wrong way round: the top-left pixel of a wide picture
// turned a quarter clockwise lands top-right of the tall canvas, and the
// rest of the canvas stays transparent where nothing lands.
TEST(ImageTest, QuarterTurnIsClockwise) {
  auto src = Canvas(4, 2, 100);
  ASSERT_TRUE(src.ok());
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) src->SetPixel(x, y, 0x00101010);
  }
  src->SetPixel(0, 0, kRed);
  auto canvas = Canvas(2, 4, 100);
  ASSERT_TRUE(canvas.ok());
  DrawRotated(*canvas, *src, 1.57);
  EXPECT_EQ(canvas->Pixel(1, 0), kRed);
  EXPECT_EQ(canvas->Pixel(0, 0), 0x00101010u);
  auto wide = Canvas(6, 6, 100);
  ASSERT_TRUE(wide.ok());
  DrawRotated(*wide, *src, 0);
  EXPECT_EQ(wide->Pixel(1, 2), kRed);        // centred: (6-4)/2, (6-2)/2
  EXPECT_EQ(wide->Pixel(0, 0) >> 24, 127u);  // nothing landed: transparent
  auto jpeg = EncodeJpeg(*canvas, 50);
  ASSERT_TRUE(jpeg.ok());
  auto back = Decode(*jpeg);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->width(), 2);
  EXPECT_EQ(back->height(), 4);
}

TEST(ImageTest, CanvasBoundAndDecodeErrors) {
  EXPECT_FALSE(Canvas(0, 10, 100).ok());
  EXPECT_FALSE(Canvas(11, 10, 100).ok());
  EXPECT_TRUE(Canvas(10, 10, 100).ok());
  EXPECT_FALSE(Decode("").ok());
  EXPECT_FALSE(Decode("not a picture").ok());
  EXPECT_FALSE(Decode("\x89PNG broken").ok());
}

// Catches a captcha image of the wrong size, or one that changes between
// two fetches.
TEST(ImageTest, CaptchaIsA240By60PngAndStable) {
  auto a = CaptchaPng("1234", 42);
  auto b = CaptchaPng("1234", 42);
  auto c = CaptchaPng("1234", 43);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_EQ(a->substr(0, 4), "\x89PNG");
  auto img = Decode(*a);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->width(), 240);
  EXPECT_EQ(img->height(), 60);
}

// Catches tags missed in the EXIF IFD, and a file without EXIF taken for
// one with.
TEST(ExifTest, ReadsNumericTags) {
  testing_util::TempDir dir;
  auto canvas = Canvas(8, 6, 100);
  ASSERT_TRUE(canvas.ok());
  auto jpeg = EncodeJpeg(*canvas, 50);
  ASSERT_TRUE(jpeg.ok());
  std::string tagged = testing_util::WithExif(*jpeg, {6, 4000, 3000});
  auto path = dir.Write("p.jpg", tagged);
  auto block = ExifBlock::Read(path);
  ASSERT_TRUE(block.ok()) << block.status().ToString();
  EXPECT_EQ(block->Number("Orientation").value_or(0), 6);
  EXPECT_EQ(block->Number("PixelXDimension").value_or(0), 4000);
  EXPECT_EQ(block->Number("PixelYDimension").value_or(0), 3000);
  EXPECT_EQ(block->Number("Make").status().code(), Code::kNotFound);
  auto decoded = Decode(tagged);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width(), 8);
  auto plain = ExifBlock::Read(dir.Write("q.jpg", *jpeg));
  EXPECT_EQ(plain.status().code(), Code::kNotFound);
  EXPECT_EQ(ExifBlock::Read(dir.File("none.jpg")).status().code(), Code::kIo);
}

}  // namespace
}  // namespace platform::image
