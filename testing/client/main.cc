// zerin-client: the client application's two halves of the main road.
//   send:    signs in, creates a package of the given files for the
//            recipients, asks for the upload of each file and sends it.
//   receive: signs in, lists the packages received in the project (waiting
//            for one to show up), asks for the download of each file,
//            fetches it into a directory and confirms it.
// Prints a progress bar on a terminal and one line of figures per package
// ("package=ID files=N segments=N bytes=N seconds=S goodput_mbps=G"); non-zero exit on
// any failure. --log FILE sends the library's own messages there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testing/client/client.h"

namespace {

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: zerin-client send --api URL --token TOKEN --project ID --to USER... --path FILE...\n"
               "                    [--title TEXT] [--wait SECONDS] [--ws] [--log FILE]\n"
               "       zerin-client receive --api URL --token TOKEN --project ID --dir DIR [--package ID]\n"
               "                    [--wait SECONDS] [--ws] [--log FILE]\n"
               "--to and --path may be given more than once\n"
               "--wait: how long to try again while no node takes the upload (send) or no package\n"
               "        has arrived (receive); 0 by default\n");
  std::exit(2);
}

struct Options {
  std::string mode;
  zclient::Session session;
  std::string project, title = "zerin-client package", dir, package, log;
  std::vector<std::string> recipients, paths;
  int wait_seconds = 0;
};

Options parse(int argc, char** argv) {
  if (argc < 2) usage();
  Options o;
  o.mode = argv[1];
  if (o.mode != "send" && o.mode != "receive") usage();
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ws") {
      o.session.ws = true;
      continue;
    }
    if (i + 1 >= argc) usage();
    const std::string v = argv[++i];
    if (a == "--api")
      o.session.api = v;
    else if (a == "--token")
      o.session.token = v;
    else if (a == "--project")
      o.project = v;
    else if (a == "--to")
      o.recipients.push_back(v);
    else if (a == "--path")
      o.paths.push_back(v);
    else if (a == "--title")
      o.title = v;
    else if (a == "--dir")
      o.dir = v;
    else if (a == "--package")
      o.package = v;
    else if (a == "--wait")
      o.wait_seconds = std::atoi(v.c_str());
    else if (a == "--log")
      o.log = v;
    else
      usage();
  }
  if (o.session.api.empty() || o.session.token.empty() || o.project.empty()) usage();
  if (o.mode == "send" && (o.recipients.empty() || o.paths.empty())) usage();
  if (o.mode == "receive" && o.dir.empty()) usage();
  return o;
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

int fail(const std::string& what) {
  std::fprintf(g_bar, "zerin-client: %s\n", what.c_str());
  if (g_bar != stderr) std::fprintf(stderr, "zerin-client: %s\n", what.c_str());
  return 1;
}

// The last part of `path`.
std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name the service gave a file is written below --dir only as a plain
// file name: no directory part, nothing that climbs out.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

using Clock = std::chrono::steady_clock;

// Runs `step` until it succeeds or `seconds` have passed, once a second.
template <class Step>
auto retried(int seconds, const Step& step) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  auto r = step();
  while (!r.ok() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    r = step();
  }
  return r;
}

void figures(const std::string& package, const std::vector<zclient::FileShape>& files, uint64_t bytes, double seconds) {
  int segments = 0;
  for (const auto& f : files) segments += f.num_segs;
  const double mbps = seconds > 0 ? static_cast<double>(bytes) * 8 / seconds / 1e6 : 0;
  std::printf("package=%s files=%zu segments=%d bytes=%llu seconds=%.3f goodput_mbps=%.1f\n", package.c_str(),
              files.size(), segments, static_cast<unsigned long long>(bytes), seconds, mbps);
}

int send(const Options& o) {
  zclient::NewPackage p;
  p.project_id = o.project;
  p.title = o.title;
  p.recipients = o.recipients;
  for (const auto& path : o.paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("cannot read " + path);
    p.files.push_back({baseName(path), static_cast<uint64_t>(st.st_size)});
  }
  auto made = zclient::CreatePackage(o.session, p);
  if (!made.ok()) return fail("create package: " + made.status().ToString());
  uint64_t bytes = 0;
  double seconds = 0;
  for (size_t i = 0; i < made->files.size(); ++i) {
    const auto& shape = made->files[i];
    auto up = retried(o.wait_seconds, [&] { return zclient::Upload(o.session, shape, o.paths[i]); });
    if (!up.ok()) return fail("upload of " + o.paths[i] + ": " + up.status().ToString());
    bytes += up->bytes;
    seconds += up->seconds;
  }
  figures(made->package.id, made->files, bytes, seconds);
  return 0;
}

int receive(const Options& o) {
  auto listed = retried(o.wait_seconds, [&]() -> platform::Result<zclient::PackageInfo> {
    auto list = zclient::ReceivedPackages(o.session, o.project);
    if (!list.ok()) return list.status();
    for (const auto& p : *list)
      if (o.package.empty() || p.id == o.package) return p;
    return platform::Status(platform::Code::kNotFound,
                            "no package received" + (o.package.empty() ? "" : " with id " + o.package));
  });
  if (!listed.ok()) return fail(listed.status().ToString());
  auto files = zclient::PackageFiles(o.session, listed->id, "download");
  if (!files.ok()) return fail("files of package " + listed->id + ": " + files.status().ToString());
  uint64_t bytes = 0;
  double seconds = 0;
  for (const auto& shape : *files) {
    if (!plainName(shape.name)) return fail("file " + shape.id + " has a name unfit for a local file");
    const std::string path = o.dir + "/" + shape.name;
    auto down = zclient::Download(o.session, shape, path);
    if (!down.ok()) return fail("download of " + shape.name + ": " + down.status().ToString());
    bytes += down->bytes;
    seconds += down->seconds;
  }
  figures(listed->id, *files, bytes, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  Options run = o;
  if (isatty(2)) run.session.progress = bar;
  if (!o.log.empty()) {
    const int fd = ::open(o.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return fail("cannot open " + o.log);
    if (run.session.progress) g_bar = fdopen(::dup(2), "w");
    ::dup2(fd, 2);
    ::close(fd);
  }
  zclient::InitOnce();
  if (auto in = zclient::SignIn(run.session); !in.ok()) return fail("sign-in: " + in.ToString());
  return o.mode == "send" ? send(run) : receive(run);
}
