// Memory of refusing a picture that declares 20,000 x 20,000 pixels in a
// few megabytes, beside decoding it as the upload did before it read the
// declared size: resident and peak memory of this process after each.
//
//   picture_bomb            the PNG of zeros (2.5 MB) and the patched JPEG
#include <cstdio>
#include <fstream>
#include <string>

#include "infras/repos/pic_repo.h"
#include "platform/image/image.h"
#include "testing/large_pictures.h"

namespace {

// VmRSS and VmHWM of this process, in kB.
void memory(long long* rss, long long* peak) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) *rss = std::stoll(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) *peak = std::stoll(line.substr(6));
  }
}

void line(const char* what) {
  long long rss = 0, peak = 0;
  memory(&rss, &peak);
  std::printf("%-44s resident %8lld kB, peak %8lld kB\n", what, rss, peak);
}

}  // namespace

int main() {
  auto small = platform::image::Canvas(16, 16, 256);
  const std::string jpeg =
      testing_util::JpegDeclaring(platform::image::EncodeJpeg(*small, 80).value_or(""), 20000, 20000);
  const std::string png = testing_util::ZeroPng(20000, 20000);
  std::printf("PNG %zu bytes, JPEG %zu bytes, both declaring 20000 x 20000\n", png.size(), jpeg.size());
  line("start");
  infras::repos::PicRepo pics;  // 40 megapixels
  for (const std::string* p : {&png, &jpeg}) {
    platform::Status s = pics.CheckPicture(*p);
    std::printf("refused: %s\n", s.message().c_str());
  }
  line("after: both refused by their declared size");
  for (const std::string* p : {&png, &jpeg}) {
    auto img = platform::image::Decode(*p);
    std::printf("decoded: %s\n", img.ok() ? "yes" : img.status().message().c_str());
    line(p == &png ? "before: the PNG decoded as it was" : "before: the JPEG decoded as it was");
  }
  return 0;
}
