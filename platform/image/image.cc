// Images over libgd.
#include "platform/image/image.h"

#include <gd.h>
#include <gdfontg.h>

#include <cmath>
#include <random>

#include "platform/image/decode_gate.h"

namespace platform::image {

// Wraps libgd pictures in Image values whose Impl owns the gd picture and, for a decoded one, a
// decode slot as well. Decode() and Canvas() create pictures and hand them over through
// Access::make; drawing, encoding and the captcha reach the gd picture through Access::get. The
// encoders pass gd's buffers to take(), which turns them into strings. DeclaredSize() stands
// apart: it reads header bytes only, using neither gd nor a slot, so it can run before a decode.
struct Image::Impl {
  gdImagePtr img = nullptr;
  bool slot = false;  // holds a decode slot
  ~Impl() {
    // The picture goes first: giving the slot back wakes a waiting decode and trims the heap, and
    // both count on this memory being free by then.
    if (img) gdImageDestroy(img);
    if (slot) GiveDecodeSlot();
  }
};

// The friend that Image declares, so that free functions here can build an Image and reach its gd
// picture. make() takes ownership of p, and of a slot already taken when `slot` is true.
struct Access {
  static Image make(gdImagePtr p, bool slot = false) {
    auto impl = std::make_unique<Image::Impl>();
    impl->img = p;
    impl->slot = slot;
    return Image(std::move(impl));
  }
  static gdImagePtr get(const Image& i) { return i.impl_->img; }
};

Image::Image(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;
Image::~Image() = default;

int Image::width() const { return gdImageSX(impl_->img); }
int Image::height() const { return gdImageSY(impl_->img); }
uint32_t Image::Pixel(int x, int y) const {
  int c = gdImageGetTrueColorPixel(impl_->img, x, y);
  return (static_cast<uint32_t>(gdTrueColorGetAlpha(c)) << 24) | (static_cast<uint32_t>(gdTrueColorGetRed(c)) << 16) |
         (static_cast<uint32_t>(gdTrueColorGetGreen(c)) << 8) | static_cast<uint32_t>(gdTrueColorGetBlue(c));
}

// Alpha has 7 bits in gd, hence the 0x7F mask: an alpha byte of 0xFF is stored as 127,
// transparent.
void Image::SetPixel(int x, int y, uint32_t argb) {
  gdImageSetPixel(impl_->img, x, y,
                  gdTrueColorAlpha((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, (argb >> 24) & 0x7F));
}

namespace {

// substr() clamps to the data's end, so data shorter than the magic compares unequal.
bool startsWith(std::string_view d, std::string_view magic) { return d.substr(0, magic.size()) == magic; }

Result<std::string> take(void* p, int size, const char* what) {
  if (p == nullptr || size <= 0) return Status(Code::kInternal, std::string(what) + " encoding failed");
  // The bytes are copied because the buffer is gd's and has to go back through gdFree.
  std::string out(static_cast<const char*>(p), static_cast<size_t>(size));
  gdFree(p);
  return out;
}

}  // namespace

Result<Image> Decode(std::string_view data) {
  // gd takes the length as an int, so larger data is refused before the cast below.
  if (data.empty() || data.size() > static_cast<size_t>(INT32_MAX)) return Status(Code::kInvalid, "no picture data");
  gdImagePtr (*decode)(int, void*) = nullptr;
  if (startsWith(data, "\xFF\xD8\xFF")) {
    decode = gdImageCreateFromJpegPtr;
  } else if (startsWith(data, "\x89PNG")) {
    decode = gdImageCreateFromPngPtr;
  } else if (startsWith(data, "GIF8")) {
    // RIFF is a container for other formats too; the type at bytes 8-11 decides. The size test
    // comes first because substr() throws when it starts past the end.
    decode = gdImageCreateFromGifPtr;
  } else if (startsWith(data, "RIFF") && data.size() > 12 && data.substr(8, 4) == "WEBP") {
    decode = gdImageCreateFromWebpPtr;
  } else {
    return Status(Code::kInvalid, "unknown picture format");
  }
  // Taken only once the format is known, so unrecognised data never waits for a slot. From here
  // each failure has to give it back, as no Image exists yet to do so.
  TakeDecodeSlot();
  gdImagePtr img = decode(static_cast<int>(data.size()), const_cast<char*>(data.data()));
  if (img == nullptr) {
    GiveDecodeSlot();
    return Status(Code::kInvalid, "picture does not decode");
  }
  // Palette pictures, such as GIFs, are converted so that each decoded Image is true colour.
  if (!gdImageTrueColor(img) && !gdImagePaletteToTrueColor(img)) {
    gdImageDestroy(img);
    GiveDecodeSlot();
    return Status(Code::kInternal, "cannot convert the picture to true colour");
  }
  return Access::make(img, true);
}

namespace {

// Big-endian read; the caller checks that at + 4 bytes exist. The uint8_t casts come first because
// a signed char such as 0xFF would otherwise spread its sign over the upper bytes.
uint32_t be32(std::string_view d, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 2])) << 8) | static_cast<uint8_t>(d[at + 3]);
}
uint32_t be16(std::string_view d, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 8) | static_cast<uint8_t>(d[at + 1]);
}

// Signature, the IHDR chunk's length and type, then width and height.
Result<Size> pngSize(std::string_view d) {
  // The height ends at byte 24: 8 of signature, 4 of length, 4 of type, 4 of width, 4 of height.
  if (d.size() < 24 || be32(d, 8) != 13 || d.substr(12, 4) != "IHDR") return Status(Code::kInvalid, "no PNG header");
  return Size{be32(d, 16), be32(d, 20)};
}

// The markers up to the first start-of-frame, whose segment holds the
// precision, height and width.
Result<Size> jpegSize(std::string_view d) {
  // Past the two-byte start-of-image marker.
  size_t at = 2;
  while (true) {
    while (at < d.size() && static_cast<uint8_t>(d[at]) == 0xFF) ++at;  // fill bytes
    if (at >= d.size() || at < 3 || static_cast<uint8_t>(d[at - 1]) != 0xFF) break;
    const uint8_t marker = static_cast<uint8_t>(d[at++]);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no segment
    if (marker == 0xD9 || marker == 0xDA) break;                         // end, or scan data before any frame
    if (at + 2 > d.size()) break;
    const uint32_t length = be16(d, at);
    // The length counts its own two bytes, so 2 is the least, and the whole segment must lie
    // within the data.
    if (length < 2 || at + length > d.size()) break;
    // C0-CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // conditioning).
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7) break;
      // After the length (2 bytes) and precision (1) comes height, then width: 00 11 08 00 05 00
      // 07 gives 7x5.
      return Size{be16(d, at + 5), be16(d, at + 3)};
    }
    at += length;
  }
  return Status(Code::kInvalid, "no JPEG frame header");
}

}  // namespace

Result<Size> DeclaredSize(std::string_view data) {
  if (startsWith(data, "\x89PNG\r\n\x1a\n")) return pngSize(data);
  if (startsWith(data, "\xFF\xD8\xFF")) return jpegSize(data);
  return Status(Code::kInvalid, "no PNG or JPEG picture");
}

Result<Image> Canvas(int width, int height, int64_t max_pixels) {
  if (width < 1 || height < 1) return Status(Code::kInvalid, "canvas size must be positive");
  // Widened before multiplying: 65536 x 65536 would overflow an int.
  if (static_cast<int64_t>(width) * height > max_pixels) return Status(Code::kInvalid, "canvas too large");
  gdImagePtr img = gdImageCreateTrueColor(width, height);
  if (img == nullptr) return Status(Code::kInternal, "cannot allocate the canvas");
  // With blending off, drawing replaces pixels, alpha included; blended, the transparent fill
  // below would change nothing. Saving alpha makes the PNG encoder write it.
  gdImageAlphaBlending(img, 0);
  gdImageSaveAlpha(img, 1);
  gdImageFilledRectangle(img, 0, 0, width - 1, height - 1, gdTrueColorAlpha(0, 0, 0, gdAlphaTransparent));
  return Access::make(img);
}

void DrawRotated(Image& canvas, const Image& src, double radians) {
  gdImagePtr d = Access::get(canvas);
  gdImagePtr s = Access::get(src);
  const int dw = gdImageSX(d), dh = gdImageSY(d), sw = gdImageSX(s), sh = gdImageSY(s);
  const double c = std::cos(radians), n = std::sin(radians);
  const double dcx = dw / 2.0, dcy = dh / 2.0, scx = sw / 2.0, scy = sh / 2.0;
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      // The source point that lands here: the inverse (anticlockwise) turn.
      double rx = x + 0.5 - dcx, ry = y + 0.5 - dcy;
      // For a quarter turn (c = 0, n = 1) of a 4x2 source on a 2x4 canvas, pixel (1,0) has rx =
      // 0.5, ry = -1.5, so sx = 0.5, sy = 0.5: the source's top-left. Walking the canvas rather
      // than the source leaves no holes.
      double sx = c * rx + n * ry + scx, sy = -n * rx + c * ry + scy;
      // floor, not a bare cast, which would turn -0.3 into 0 and repeat the edge pixels outside
      // the source.
      int ix = static_cast<int>(std::floor(sx)), iy = static_cast<int>(std::floor(sy));
      if (ix < 0 || iy < 0 || ix >= sw || iy >= sh) continue;
      gdImageSetPixel(d, x, y, gdImageGetTrueColorPixel(s, ix, iy));
    }
  }
}

Result<std::string> EncodeJpeg(const Image& img, int quality) {
  int size = 0;
  void* p = gdImageJpegPtr(Access::get(img), &size, quality);
  return take(p, size, "JPEG");
}

Result<std::string> EncodePng(const Image& img) {
  int size = 0;
  void* p = gdImagePngPtr(Access::get(img), &size);
  return take(p, size, "PNG");
}

Result<std::string> CaptchaPng(const std::string& digits, uint64_t seed) {
  constexpr int kW = 240, kH = 60;
  auto canvas = Canvas(kW, kH, kW * kH);
  if (!canvas.ok()) return canvas.status();
  gdImagePtr img = Access::get(*canvas);
  // All randomness comes from this generator, so adding or moving a pick() changes whatever is
  // drawn after it.
  std::mt19937_64 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  gdImageFilledRectangle(img, 0, 0, kW - 1, kH - 1, gdTrueColor(245, 245, 245));
  for (int i = 0; i < 12; ++i) {
    gdImageLine(img, pick(0, kW - 1), pick(0, kH - 1), pick(0, kW - 1), pick(0, kH - 1),
                gdTrueColor(pick(120, 220), pick(120, 220), pick(120, 220)));
  }
  gdFontPtr font = gdFontGetGiant();
  // Four digits get 60 pixels each; the 1 avoids dividing by zero when there are none.
  const int step = kW / static_cast<int>(digits.empty() ? 1 : digits.size());
  for (size_t i = 0; i < digits.size(); ++i) {
    int color = gdTrueColor(pick(0, 90), pick(0, 90), pick(0, 90));
    // A doubled glyph is 2 * w wide, so subtracting w centres it: with a 9-pixel font and step 60
    // the first digit starts at 30 - 9 = 21, give or take 6.
    int x = static_cast<int>(i) * step + step / 2 - font->w + pick(-6, 6);
    int y = kH / 2 - font->h + pick(-8, 8);
    // Twice the font's size: each glyph pixel as a 2x2 block.
    for (int gy = 0; gy < font->h; ++gy) {
      for (int gx = 0; gx < font->w; ++gx) {
        int glyph = static_cast<unsigned char>(digits[i]) - font->offset;
        // A character the font lacks draws nothing but still uses up its place.
        if (glyph < 0 || glyph >= font->nchars) continue;
        if (!font->data[glyph * font->w * font->h + gy * font->w + gx]) continue;
        // Both corners are inclusive, so + 1 makes the block two pixels wide and high.
        gdImageFilledRectangle(img, x + 2 * gx, y + 2 * gy, x + 2 * gx + 1, y + 2 * gy + 1, color);
      }
    }
  }
  for (int i = 0; i < 200; ++i) gdImageSetPixel(img, pick(0, kW - 1), pick(0, kH - 1), gdTrueColor(60, 60, 60));
  return EncodePng(*canvas);
}

}  // namespace platform::image
