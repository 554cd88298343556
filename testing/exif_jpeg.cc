// WithExif.
#include "testing/exif_jpeg.h"

#include <vector>

namespace testing_util {
namespace {

void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct Entry {
  uint16_t tag, type;
  uint32_t value;
};

// One IFD at `offset` (from the TIFF header) with no next IFD.
std::string ifd(const std::vector<Entry>& entries) {
  std::string s;
  put16(s, static_cast<uint16_t>(entries.size()));
  for (const auto& e : entries) {
    put16(s, e.tag);
    put16(s, e.type);
    put32(s, 1);
    // Type 3 is a 16-bit SHORT: it fills the first two bytes of the four-byte value field and
    // zeros pad the rest, so each entry stays 12 bytes long.
    if (e.type == 3) {
      put16(s, static_cast<uint16_t>(e.value));
      put16(s, 0);
    } else {
      put32(s, e.value);
    }
  }
  put32(s, 0);
  return s;
}

}  // namespace

std::string WithExif(const std::string& jpeg, const ExifTags& tags) {
  std::vector<Entry> exif_entries;
  if (tags.pixel_x) exif_entries.push_back({0xA002, 4, *tags.pixel_x});
  if (tags.pixel_y) exif_entries.push_back({0xA003, 4, *tags.pixel_y});
  std::vector<Entry> ifd0;
  // Goes in before the EXIF pointer because TIFF wants the entries of an IFD in ascending tag
  // order.
  if (tags.orientation) ifd0.push_back({0x0112, 3, *tags.orientation});
  // Two bytes of entry count, 12 per entry and four for the next-IFD offset; the + 1 is the
  // pointer pushed below. With an orientation that is 2 + 24 + 4 = 30, so the EXIF IFD starts at 8
  // + 30 = 38.
  const uint32_t ifd0_size = 2 + 12 * static_cast<uint32_t>(ifd0.size() + 1) + 4;
  ifd0.push_back({0x8769, 4, 8 + ifd0_size});  // the EXIF IFD follows IFD0
  std::string tiff = "II";
  put16(tiff, 42);
  put32(tiff, 8);
  tiff += ifd(ifd0);
  tiff += ifd(exif_entries);
  std::string app1 = "Exif";
  app1 += '\0';
  app1 += '\0';
  app1 += tiff;
  std::string seg = "\xFF\xE1";
  // The segment length counts its own two bytes but not the marker, and is big-endian, unlike the
  // TIFF data inside.
  uint16_t len = static_cast<uint16_t>(app1.size() + 2);
  seg += static_cast<char>(len >> 8);
  seg += static_cast<char>(len & 0xFF);
  return jpeg.substr(0, 2) + seg + app1 + jpeg.substr(2);
}

}  // namespace testing_util
