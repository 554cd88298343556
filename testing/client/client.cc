// Upload and download of one file: the transfer request, then one transfer
// per segment in whole-file mode of the library's standard storage.
#include "testing/client/client.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "kesto/kesto.h"
#include "testing/client/api_call.h"

namespace zclient {
namespace {

using nlohmann::json;

struct Grant {
  std::string host;
  int port = 0;
  std::vector<std::string> segs;
  uint64_t max_bitrate = 0;  // bits/s the node allocated; 0: none named
};

std::vector<std::string> allSegs(const FileShape& f) {
  std::vector<std::string> out;
  for (int n = 1; n <= f.num_segs; ++n) out.push_back(f.id + "-" + std::to_string(n));
  return out;
}

// confirm: a download that names no segment wanted and every segment held,
// which finishes the recipient's file job; its answer carries no node.
platform::Result<Grant> ask(const Session& s, const FileShape& f, const std::string& op, bool confirm = false) {
  json body{{"operation", op}, {"kesto_backend", s.ws ? 1 : 0}};
  // A download names the segments wanted now; none would mean "all held".
  if (op == "download") {
    body[confirm ? "done_segs" : "segs"] = allSegs(f);
    if (confirm) body["segs"] = json::array();
  }
  auto j = CallApi(s, "POST", "/zerin/api/v1/files/" + f.id + "/transfer", body);
  if (!j.ok()) return platform::Status(j.status().code(), op + " refused: " + j.status().message());
  if (confirm) return Grant{};
  if (!j->is_object()) return platform::Status(platform::Code::kIo, op + " answer is not an object: " + j->dump());
  Grant g;
  try {
    g.host = j->value("host", "");
    g.port = j->value("port", 0);
    g.max_bitrate = j->value("max_bitrate", uint64_t{0});
    if (j->contains("segs") && (*j)["segs"].is_array())
      for (const auto& seg : (*j)["segs"]) g.segs.push_back(seg.get<std::string>());
  } catch (const json::exception&) {
    return platform::Status(platform::Code::kIo, op + " answer out of shape: " + j->dump());
  }
  if (g.host.empty() || g.port <= 0)
    return platform::Status(platform::Code::kIo, op + " answer without a node: " + j->dump());
  return g;
}

uint64_t segBytes(const FileShape& f, const std::string& seg) {
  const int n = std::atoi(seg.substr(seg.rfind('-') + 1).c_str());
  if (n < f.num_segs) return f.seg_size;
  return f.size - f.seg_size * static_cast<uint64_t>(f.num_segs - 1);
}

// One segment; the node's listener may still be starting, so a refused
// connection is tried again for a while.
int moveSegment(const Session& s, const Grant& g, const FileShape& f, const std::string& dir, const std::string& file,
                const std::string& seg, bool put) {
  StdStorageInfo info{};
  std::snprintf(info.path, sizeof info.path, "%s", dir.c_str());
  std::snprintf(info.filename, sizeof info.filename, "%s", file.c_str());
  info.is_no_slice = 1;
  info.filesize = static_cast<int64_t>(f.size);
  info.seg_per_size = f.seg_size;
  info.seg_start_no = 1;
  info.seg_cnt = f.num_segs;
  info.filemode = 0644;
  int result = -1;
  for (int attempt = 0; attempt < 20; ++attempt) {
    IOUtilOps* ops = std_storage_new(&info);
    KestoHandle h = kesto_open(KESTO_ROLE_CLIENT, s.ws ? KESTO_BACKEND_WS : KESTO_BACKEND_UDP);
    if (ops == nullptr || h == nullptr) {
      if (h) kesto_close(h);
      std_storage_free(ops);
      return -1;
    }
    (void)kesto_setCallbacks(h, ops);
    if (!s.ws) (void)kesto_bind(h, "0.0.0.0", 0);
    // The allocated rate is both the cap and where the sender starts, as the
    // node does for the downloads it sends; the library's low default start
    // would spend most of a segment ramping up.
    if (g.max_bitrate > 0) {
      int32_t rate = static_cast<int32_t>(std::min<uint64_t>(g.max_bitrate, INT32_MAX));
      (void)kesto_setOpt(h, KESTO_OPT_MAX_BITRATE, &rate, sizeof rate);
      if (put && !s.ws) (void)kesto_setOpt(h, KESTO_OPT_INITIAL_BITRATE, &rate, sizeof rate);
    }
    KestoAuthData auth{};
    char text[41] = {};
    kesto_gen_auth(seg.c_str(), text);
    std::memcpy(auth.data, text, 40);
    auth.len = 40;
    (void)kesto_setOpt(h, KESTO_OPT_AUTH_DATA, &auth, sizeof auth);
    result = put ? kesto_putFile(h, g.host.c_str(), static_cast<uint16_t>(g.port), seg.c_str(), 0, 0)
                 : kesto_getFile(h, g.host.c_str(), static_cast<uint16_t>(g.port), seg.c_str(), 0, 0);
    kesto_close(h);
    std_storage_free(ops);
    if (result == 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return result;
}

platform::Result<Figures> run(const Session& s, const FileShape& f, const std::string& path, bool put) {
  InitOnce();
  auto g = ask(s, f, put ? "upload" : "download");
  if (!g.ok()) return g.status();
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  Figures out;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& seg : g->segs) {
    const int r = moveSegment(s, *g, f, dir, file, seg, put);
    if (r != 0)
      return platform::Status(platform::Code::kIo,
                              "segment " + seg + (put ? " upload" : " download") + " failed with " + std::to_string(r));
    out.bytes += segBytes(f, seg);
    if (s.progress) s.progress(out.bytes, f.size);
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!put) {
    auto c = ask(s, f, "download", true);
    if (!c.ok()) return c.status();
  }
  return out;
}

}  // namespace

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    kesto_global_init();
    kesto_setLogLevel(0);
  });
}

platform::Result<Figures> Upload(const Session& s, const FileShape& shape, const std::string& path) {
  return run(s, shape, path, true);
}

platform::Result<Figures> Download(const Session& s, const FileShape& shape, const std::string& path) {
  return run(s, shape, path, false);
}

}  // namespace zclient
