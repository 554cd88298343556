// Each of the four slots of the 240x60 image holds one glyph of the giant
// built-in font at twice its size, in one dark colour, somewhat shifted.
// Noise lines are lighter than any glyph colour; noise dots are single
// pixels. A slot is read by trying every digit at every shift and keeping
// the glyph whose pixels disagree least with the image.
#include "testing/captcha_reader.h"

#include <gdfontg.h>

#include <climits>

#include "platform/image/image.h"

namespace testing_util {
namespace {

constexpr int kW = 240, kH = 60, kDigits = 4;

bool dark(uint32_t argb) {
  return ((argb >> 16) & 0xFF) <= 90 && ((argb >> 8) & 0xFF) <= 90 && (argb & 0xFF) <= 90;
}

// Disagreements of `digit` drawn at (x, y): glyph pixels not of one dark
// colour, and pixels of that colour where the glyph has none.
int mismatch(const platform::image::Image& img, gdFontPtr font, char digit, int x, int y) {
  const int glyph = static_cast<unsigned char>(digit) - font->offset;
  const unsigned char* bits = reinterpret_cast<const unsigned char*>(font->data) + glyph * font->w * font->h;
  std::optional<uint32_t> colour;
  int bad = 0;
  for (int gy = 0; gy < font->h; ++gy) {
    for (int gx = 0; gx < font->w; ++gx) {
      bool on = bits[gy * font->w + gx] != 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          int px = x + 2 * gx + dx, py = y + 2 * gy + dy;
          if (px < 0 || py < 0 || px >= kW || py >= kH) {
            bad += on ? 1 : 0;
            continue;
          }
          uint32_t p = img.Pixel(px, py) & 0xFFFFFF;
          if (on) {
            if (!colour && dark(p)) colour = p;
            bad += colour && p == *colour ? 0 : 1;
          } else {
            bad += colour && p == *colour ? 1 : 0;
          }
        }
      }
    }
  }
  return bad;
}

}  // namespace

std::optional<std::string> ReadCaptchaDigits(std::string_view png) {
  auto img = platform::image::Decode(png);
  if (!img.ok() || img->width() != kW || img->height() != kH) return std::nullopt;
  gdFontPtr font = gdFontGetGiant();
  const int step = kW / kDigits;
  std::string digits;
  for (int slot = 0; slot < kDigits; ++slot) {
    const int base_x = slot * step + step / 2 - font->w, base_y = kH / 2 - font->h;
    int best = INT_MAX;
    char best_digit = 0;
    for (char d = '0'; d <= '9'; ++d) {
      for (int x = base_x - 6; x <= base_x + 6; ++x) {
        for (int y = base_y - 8; y <= base_y + 8; ++y) {
          int m = mismatch(*img, font, d, x, y);
          if (m < best) best = m, best_digit = d;
        }
      }
    }
    // A right glyph disagrees only where noise dots fell on it.
    if (best > 40) return std::nullopt;
    digits += best_digit;
  }
  return digits;
}

}  // namespace testing_util
