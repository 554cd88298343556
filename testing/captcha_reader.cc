// Each of the four slots of the 240x60 image holds one glyph of the giant
// built-in font at twice its size, in one dark colour, somewhat shifted.
// Noise lines are lighter than any glyph colour; noise dots are single
// pixels. A slot is read by trying every digit at every shift and keeping
// the glyph whose pixels disagree least with the image.
#include "testing/captcha_reader.h"

#include <gdfontg.h>

#include <algorithm>
#include <climits>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/http/client.h"
#include "platform/image/image.h"

namespace testing_util {
namespace {

constexpr int kW = 240, kH = 60, kDigits = 4;

bool dark(uint32_t argb) { return ((argb >> 16) & 0xFF) <= 90 && ((argb >> 8) & 0xFF) <= 90 && (argb & 0xFF) <= 90; }

// Disagreements of `digit` drawn at (x, y): glyph pixels not of the
// glyph's colour (the commonest dark colour under it, as noise dots may
// cover a few), and pixels of that colour where the glyph has none.
int mismatch(const platform::image::Image& img, gdFontPtr font, char digit, int x, int y) {
  const int glyph = static_cast<unsigned char>(digit) - font->offset;
  const unsigned char* bits = reinterpret_cast<const unsigned char*>(font->data) + glyph * font->w * font->h;
  auto pixel = [&](int px, int py) -> std::optional<uint32_t> {
    if (px < 0 || py < 0 || px >= kW || py >= kH) return std::nullopt;
    return img.Pixel(px, py) & 0xFFFFFF;
  };
  std::map<uint32_t, int> votes;
  for (int gy = 0; gy < font->h; ++gy) {
    for (int gx = 0; gx < font->w; ++gx) {
      if (!bits[gy * font->w + gx]) continue;
      auto p = pixel(x + 2 * gx, y + 2 * gy);
      if (p && dark(*p)) ++votes[*p];
    }
  }
  if (votes.empty()) return INT_MAX;
  uint32_t colour = std::max_element(votes.begin(), votes.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                    })->first;
  int bad = 0;
  for (int gy = 0; gy < font->h; ++gy) {
    for (int gx = 0; gx < font->w; ++gx) {
      const bool on = bits[gy * font->w + gx] != 0;
      for (int d = 0; d < 4; ++d) {
        auto p = pixel(x + 2 * gx + d % 2, y + 2 * gy + d / 2);
        const bool same = p && *p == colour;
        bad += on != same ? 1 : 0;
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

std::optional<std::string> SolveCaptcha(const std::string& api_url, const std::string& id) {
  platform::http::ClientRequest r;
  r.url = api_url + "/captcha/image/" + id;
  auto img = platform::http::Call(r);
  if (!img.ok() || img->status != 200) return std::nullopt;
  return ReadCaptchaDigits(img->body);
}

std::optional<SolvedCaptcha> SolveNewCaptcha(const std::string& api_url) {
  platform::http::ClientRequest r;
  r.url = api_url + "/captcha";
  auto made = platform::http::Call(r);
  if (!made.ok() || made->status != 200) return std::nullopt;
  auto j = made->JsonBody();
  if (!j.ok() || !j->is_object() || !(*j)["captcha_id"].is_string()) return std::nullopt;
  std::string id = (*j)["captcha_id"];
  auto digits = SolveCaptcha(api_url, id);
  if (!digits) return std::nullopt;
  return SolvedCaptcha{id, *digits};
}

}  // namespace testing_util
