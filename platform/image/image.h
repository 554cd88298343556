// Raster pictures over libgd: decoding JPEG, PNG, GIF and WebP data,
// blank RGBA canvases, drawing a picture turned about its centre, JPEG and
// PNG encoding, and the digits-with-noise images of sign-in captchas.
// Nothing throws; an Image is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace platform::image {

class Image {
 public:
  Image(Image&&) noexcept;
  Image& operator=(Image&&) noexcept;
  ~Image();

  int width() const;
  int height() const;
  // 0xAARRGGBB of a pixel, alpha 0 opaque ... 127 transparent (libgd's
  // scale). REQUIRES: inside the picture.
  uint32_t Pixel(int x, int y) const;
  // REQUIRES: inside the picture.
  void SetPixel(int x, int y, uint32_t argb);

 private:
  friend struct Access;
  struct Impl;
  explicit Image(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Decodes picture data of any supported format. kInvalid when it is none
// of them or does not decode. A decoded picture takes 4 bytes a pixel while
// it lives, so at most SetMaxDecodes() of them live at once in the process:
// a decode past that waits until one of them is destroyed (unless the
// calling thread holds decoded pictures itself: it would wait on itself),
// and the memory of each goes back to the system when it is.
Result<Image> Decode(std::string_view data);
// Decoded pictures alive at once, at least 1; kDefaultMaxDecodes unless a
// program sets it at start-up.
inline constexpr int kDefaultMaxDecodes = 2;
void SetMaxDecodes(int n);

// The width and height a PNG (its IHDR) or JPEG (its first frame header)
// declares, read from the header alone: nothing is decoded or allocated.
// kInvalid for data of another format, or a header that is cut short or
// malformed.
struct Size {
  int64_t width = 0, height = 0;
};
// A decoded picture takes 4 bytes a pixel: callers bound what they decode
// by this size first.
Result<Size> DeclaredSize(std::string_view data);
// A blank canvas, every pixel transparent black. kInvalid for a size below
// 1 or above max_pixels (each pixel takes 4 bytes).
Result<Image> Canvas(int width, int height, int64_t max_pixels);
// Draws src onto canvas turned clockwise by `radians` about its centre,
// the source centre on the canvas centre (nearest pixel; what falls
// outside the canvas is cut off).
void DrawRotated(Image& canvas, const Image& src, double radians);
// JPEG at `quality` (0-100). kInternal when the encoder fails.
Result<std::string> EncodeJpeg(const Image& img, int quality);
Result<std::string> EncodePng(const Image& img);

// A 240x60 PNG showing `digits`, with noise and jitter drawn from `seed`,
// so the same digits and seed give the same image.
Result<std::string> CaptchaPng(const std::string& digits, uint64_t seed);

}  // namespace platform::image
