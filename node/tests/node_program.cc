// Profiles and start-up of the node program under test.
#include "node_program.h"

#include <algorithm>
#include <regex>

namespace nodetest {

// Builds a node's INI profile in memory, starts the node program on it and reads back the port it
// chose. A test takes the base from NodeProfile, overrides keys with Set, hands the result to
// StartNode and then asks ApiPort about the child. Set replaces an existing value in place, so
// overriding a default never leaves two lines for one key.
void Ini::Set(const std::string& section, const std::string& key, const std::string& value) {
  for (auto& [name, keys] : sections) {
    if (name != section) continue;
    for (auto& kv : keys) {
      if (kv.first == key) {
        kv.second = value;
        return;
      }
    }
    keys.emplace_back(key, value);
    return;
  }
  sections.push_back({section, {{key, value}}});
}

void Ini::Remove(const std::string& section) {
  // A name that matches no section leaves the profile unchanged.
  std::erase_if(sections, [&](const auto& s) { return s.first == section; });
}

std::string Ini::Text() const {
  std::string t;
  for (const auto& [name, keys] : sections) {
    t += "[" + name + "]\n";
    for (const auto& [k, v] : keys) t += k + " = " + v + "\n";
  }
  return t;
}

Ini NodeProfile(const std::string& zone_url, const std::string& register_secret, const testing_util::TempDir& dir) {
  Ini p;
  p.Set("log", "level", "7");
  p.Set("log.syslog", "enable", "false");
  p.Set("global", "type", "common");
  p.Set("global", "zone_url", zone_url);
  p.Set("global", "auto_iptables", "false");
  p.Set("account", "register_secret", register_secret);
  p.Set("db", "driver", "sqlite3");
  p.Set("db", "source", dir.File("node.db"));
  // Below the kernel's ephemeral ports (32768 and up).
  p.Set("kesto", "port_range", "28000,28100");
  p.Set("kesto", "tcp_port_range", "29000,29100");
  p.Set("storage", "entries", "data1");
  p.Set("data1", "type", "fs");
  p.Set("data1", "mnt_path", dir.File("data1"));
  // Port 0 lets the kernel pick a free port, which is why ApiPort has to find the real one in the
  // log.
  p.Set("api", "addr", "127.0.0.1:0");
  return p;
}

std::unique_ptr<ChildProcess> StartNode(const Ini& profile, const testing_util::TempDir& conf, const std::string& cwd,
                                        const std::string& output, const std::vector<std::string>& extra) {
  // With an empty profile, whatever profile.ini `conf` already holds, or its absence, is what the
  // node sees.
  if (!profile.sections.empty()) conf.Write("profile.ini", profile.Text());
  std::vector<std::string> argv = {NODE_BINARY, "--conf-dir", conf.path()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return std::make_unique<ChildProcess>(argv, cwd, output);
}

int ApiPort(ChildProcess& node) {
  if (!node.WaitForOutput("Listening and serving HTTP on", std::chrono::seconds(20))) return 0;
  std::smatch m;
  // The match keeps iterators into this string, so it must outlive the read of m[1].
  const std::string out = node.Output();
  if (!std::regex_search(out, m, std::regex("Listening and serving HTTP on 127\\.0\\.0\\.1:(\\d+)"))) return 0;
  return std::stoi(m[1]);
}

}  // namespace nodetest
