// Driving the SMTP stand-in process and reading its JSON lines.
#include "testing/smtp/stand_in.h"

#include <sstream>
#include <thread>

#ifndef ZERIN_SMTP_STAND_IN
#error "ZERIN_SMTP_STAND_IN must name smtp_stand_in.py"
#endif

namespace testing_util {

SmtpStandIn::SmtpStandIn(SmtpStandInOptions options) : options_(std::move(options)) {
  // Debian's python: an interpreter earlier on PATH may not see its packages.
  std::vector<std::string> argv = {"/usr/bin/python3", ZERIN_SMTP_STAND_IN, "--mode", options_.mode,
                                   "--host",           options_.host};
  if (!options_.cert.empty()) argv.insert(argv.end(), {"--cert", options_.cert, "--key", options_.key});
  if (!options_.user.empty()) argv.insert(argv.end(), {"--user", options_.user, "--password", options_.password});
  for (const auto& r : options_.refuse) argv.insert(argv.end(), {"--refuse", r});
  // dir_ is declared before child_, so it is destroyed after it and the output file's directory
  // outlasts the child object.
  child_ = std::make_unique<ChildProcess>(argv, dir_.path(), dir_.File("out.txt"));
  // Without a ready line port_ stays 0, which is what ok() reports as failure.
  if (!child_->WaitForOutput("READY ", std::chrono::seconds(20))) return;
  // The ready line may be read before its end arrived: wait for it.
  for (int i = 0; i < 200 && port_ == 0; ++i) {
    std::istringstream in(child_->Output());
    std::string line;
    while (std::getline(in, line)) {
      // in.good() is false when getline stopped at the end of the text and not at a newline.
      // Without that test a half-written "READY 25" of "READY 2525" would give port 25. The
      // retries last about 2 s (200 times 10 ms).
      if (line.rfind("READY ", 0) == 0 && in.good()) port_ = std::atoi(line.c_str() + 6);
    }
    if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<nlohmann::json> SmtpStandIn::Records() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(Output());
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '{' || !in.good()) continue;  // a line still being written is skipped
    // The false argument makes bad JSON come back as a discarded value, skipped below, where the
    // default would throw.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

std::vector<nlohmann::json> SmtpStandIn::Events(const std::string& ev) const {
  std::vector<nlohmann::json> out;
  for (auto& r : Records()) {
    if (r.value("ev", "") == ev) out.push_back(r);
  }
  return out;
}

std::vector<std::string> SmtpStandIn::Lines() const {
  std::vector<std::string> out;
  for (const auto& r : Events("line")) out.push_back(r.value("text", ""));
  return out;
}

bool SmtpStandIn::WaitFor(const std::string& ev, size_t n, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Each round reads the whole output again, so `n` is a total since the start and not a number of
  // new records: after 2 earlier events, waiting for one more takes n = 3.
  while (Events(ev).size() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string MailHeader(const std::string& mime, const std::string& name) {
  // Cutting at the empty line keeps body text that looks like a header from matching. Without an
  // empty line the whole text counts as head.
  const std::string head = mime.substr(0, mime.find("\r\n\r\n"));
  const std::string key = name + ": ";
  size_t pos = 0;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    // The name must stand at the start of a line in the same case, and the first match wins. Of a
    // folded header only the first line is returned.
    if (head.compare(pos, key.size(), key) == 0) return head.substr(pos + key.size(), end - pos - key.size());
    pos = end + 2;
  }
  return "";
}

std::string MailBody(const std::string& mime) {
  auto p = mime.find("\r\n\r\n");
  return p == std::string::npos ? "" : mime.substr(p + 4);
}

}  // namespace testing_util
