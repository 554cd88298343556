// zerin-client: one upload or download of one file of a package, as the
// client application makes it. Prints a progress bar on a terminal and the
// figures at the end ("bytes=N seconds=S goodput_mbps=G"); non-zero exit on
// any failure. --log FILE sends the library's own messages there.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/client/client.h"

namespace {

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: zerin-client upload|download --api URL --token TOKEN --file-id ID --size BYTES\n"
               "                    --seg-size BYTES --segs N --path FILE [--ws] [--log FILE]\n");
  std::exit(2);
}

FILE* g_bar = stderr;  // the terminal, also when standard error goes to --log

void bar(uint64_t done, uint64_t total) {
  const int width = 40;
  const int filled = total ? static_cast<int>(width * done / total) : width;
  std::fprintf(g_bar, "\r[%.*s%*s] %3d%%", filled, "########################################", width - filled, "",
               total ? static_cast<int>(100 * done / total) : 100);
  if (done >= total) std::fprintf(g_bar, "\n");
  std::fflush(g_bar);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  const std::string mode = argv[1];
  if (mode != "upload" && mode != "download") usage();
  zclient::Session s;
  zclient::FileShape f;
  std::string path;
  std::string log;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ws") {
      s.ws = true;
      continue;
    }
    if (i + 1 >= argc) usage();
    const char* v = argv[++i];
    if (a == "--api") s.api = v;
    else if (a == "--token") s.token = v;
    else if (a == "--file-id") f.id = v;
    else if (a == "--size") f.size = std::strtoull(v, nullptr, 10);
    else if (a == "--seg-size") f.seg_size = std::strtoull(v, nullptr, 10);
    else if (a == "--segs") f.num_segs = std::atoi(v);
    else if (a == "--path") path = v;
    else if (a == "--log") log = v;
    else usage();
  }
  if (s.api.empty() || s.token.empty() || f.id.empty() || path.empty() || f.seg_size == 0 || f.num_segs <= 0) usage();
  if (isatty(2)) s.progress = bar;
  if (!log.empty()) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) {
      std::fprintf(stderr, "zerin-client: cannot open %s\n", log.c_str());
      return 1;
    }
    if (s.progress) g_bar = fdopen(::dup(2), "w");
    ::dup2(fd, 2);
    ::close(fd);
  }
  auto r = mode == "upload" ? zclient::Upload(s, f, path) : zclient::Download(s, f, path);
  if (!r.ok()) {
    std::fprintf(g_bar, "zerin-client: %s\n", r.status().ToString().c_str());
    if (g_bar != stderr) std::fprintf(stderr, "zerin-client: %s\n", r.status().ToString().c_str());
    return 1;
  }
  const double mbps = r->seconds > 0 ? static_cast<double>(r->bytes) * 8 / r->seconds / 1e6 : 0;
  std::printf("bytes=%llu seconds=%.3f goodput_mbps=%.1f\n", static_cast<unsigned long long>(r->bytes), r->seconds,
              mbps);
  return 0;
}
