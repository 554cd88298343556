// PicRepo.
#include "infras/repos/pic_repo.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "osvik/utils/log/log.h"
#include "platform/image/exif.h"
#include "platform/image/image.h"

namespace infras::repos {
namespace {

// Checks uploaded pictures and writes a re-encoded, upright copy next to the upload. UploadRotate
// reads the EXIF block first and derives a Turn from it, then loads the file, tests its declared
// size, decodes it, draws it on a new canvas if there is a Turn, and saves the JPEG under a
// derived name. The size test must come before decoding, because decoding is what allocates the
// pixels. CheckPicture shares that test but keeps nothing.
struct Turn {
  int width, height;
  double radians;
};

// The turn the EXIF block asks for, or nullopt (no block, or a tag
// missing; missing tags are logged).
std::optional<Turn> turnOf(const platform::image::ExifBlock& exif) {
  auto o = exif.Number("Orientation");
  if (!o.ok()) OSVIK_ERRORF("uploadRotate Get Orientation: %s\n", o.status().message());
  auto x = exif.Number("PixelXDimension");
  if (!x.ok()) OSVIK_ERRORF("uploadRotate Get PixelXDimension: %s\n", x.status().message());
  auto y = exif.Number("PixelYDimension");
  if (!y.ok()) OSVIK_ERRORF("uploadRotate Get PixelYDimension: %s\n", y.status().message());
  if (!o.ok() || !x.ok() || !y.ok()) return std::nullopt;
  // The tags are 64-bit numbers; clamping keeps the narrowing to int from wrapping, and a negative
  // size becomes 0.
  int w = static_cast<int>(std::clamp<int64_t>(*x, 0, INT32_MAX));
  int h = static_cast<int>(std::clamp<int64_t>(*y, 0, INT32_MAX));
  switch (*o) {
    // A quarter turn swaps the sides: a 4000 x 3000 upload gets a 3000 x 4000 canvas. Angles are
    // rounded radians, 1.57 for 90 degrees and 4.7 for 270; a half turn keeps the sides.
    case 6: return Turn{h, w, 1.57};
    case 3: return Turn{w, h, 3.14};
    case 8: return Turn{h, w, 4.7};
    default: return Turn{w, h, 0};
  }
}

// "a.png" becomes "a_rotate.png", while "a.b.png" becomes "a.b.png_rotate.jpg" and "photo" becomes
// "photo_rotate.jpg". The result always differs from the input, so saving does not overwrite the
// upload.
std::string rotatedName(const std::string& name) {
  auto dot = name.find('.');
  if (dot != std::string::npos && name.find('.', dot + 1) == std::string::npos) {
    return name.substr(0, dot) + "_rotate." + name.substr(dot + 1);
  }
  return name + "_rotate.jpg";
}

platform::Status writeFile(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {platform::Code::kIo, path + ": " + std::strerror(errno)};
  size_t off = 0;
  // One write may take only part of the data, so the loop goes on from off until all is written.
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error is saved before close and unlink can change errno. A write that returns 0 sets
      // no errno, so a full disk is reported for it.
      int e = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(path.c_str());  // no partial copy stays beside the upload
      return {platform::Code::kIo, path + ": " + std::strerror(e)};
    }
    off += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides success too.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    return {platform::Code::kIo, path + ": " + std::strerror(e)};
  }
  return platform::Status::Ok();
}

// The declared size within the bound, or why not.
platform::Status withinBound(std::string_view content, int64_t max_pixels) {
  auto size = platform::image::DeclaredSize(content);
  if (!size.ok()) return {platform::Code::kInvalid, "the file is no PNG or JPEG picture"};
  // Dividing avoids an overflow of width times height. With a bound of 40,000,000 and a height of
  // 8000 the limit is 5000: a width of 5000 passes, 5001 is refused. The max keeps a height of 0
  // from dividing by zero.
  if (size->width > max_pixels / std::max<int64_t>(size->height, 1)) {
    return {platform::Code::kInvalid, "the picture has more than " + std::to_string(max_pixels) + " pixels"};
  }
  return platform::Status::Ok();
}

}  // namespace

domain::repos::Status PicRepo::CheckPicture(std::string_view content) {
  if (platform::Status s = withinBound(content, max_pixels_); !s.ok()) return s;
  // A good header does not prove that the rest is intact, so the content is decoded once and the
  // image thrown away.
  if (!platform::image::Decode(content).ok()) return {platform::Code::kInvalid, "the file is no PNG or JPEG picture"};
  return platform::Status::Ok();
}

std::pair<bool, std::string> PicRepo::UploadRotate(const std::string& directory, const std::string& file_name) {
  if (file_name.empty() || file_name.find('/') != std::string::npos || file_name.find('\\') != std::string::npos ||
      file_name.find("..") != std::string::npos) {
    return {false, file_name};
  }
  // Plain concatenation, so directory must end with its separator.
  const std::string path = directory + file_name;
  std::optional<Turn> turn;
  auto exif = platform::image::ExifBlock::Read(path);
  // Only a file that cannot be read ends the call here; a picture without usable EXIF data goes on
  // and is re-encoded unturned.
  if (!exif.ok() && exif.status().code() == platform::Code::kIo) {
    OSVIK_ERRORF("uploadRotate Open: %s\n", exif.status().message());
    return {false, file_name};
  }
  if (exif.ok()) turn = turnOf(*exif);

  std::ifstream in(path, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  const std::string content = data.str();
  if (platform::Status s = withinBound(content, max_pixels_); !s.ok()) {
    OSVIK_ERRORF("uploadRotate LoadImage\xEF\xBC\x9A%s\n", s.message());
    return {false, file_name};
  }
  auto img = platform::image::Decode(content);
  if (!img.ok()) {
    OSVIK_ERRORF("uploadRotate LoadImage\xEF\xBC\x9A%s\n", img.status().message());
    return {false, file_name};
  }
  std::optional<platform::image::Image> turned;
  if (turn) {
    auto canvas = platform::image::Canvas(turn->width, turn->height, max_pixels_);
    if (!canvas.ok()) {
      OSVIK_ERRORF("uploadRotate Rotate\xEF\xBC\x9A%s\n", canvas.status().message());
      return {false, file_name};
    }
    platform::image::DrawRotated(*canvas, *img, turn->radians);
    turned = std::move(canvas).value();
  }
  auto jpeg = platform::image::EncodeJpeg(turned ? *turned : *img, 50);
  const std::string name = rotatedName(file_name);
  // A failed encoding skips the write, and its status takes the same error path as a failed save.
  platform::Status s = jpeg.ok() ? writeFile(directory + name, *jpeg) : jpeg.status();
  if (!s.ok()) {
    OSVIK_ERRORF("uploadRotate saveImage\xEF\xBC\x9A%s\n", s.message());
    return {false, file_name};
  }
  return {true, name};
}

}  // namespace infras::repos
