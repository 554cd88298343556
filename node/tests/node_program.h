// Running the node program in tests: an INI builder for its profile, the
// working profile of a node of a given zone, and the API port it logs.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "testing/temp_dir.h"

namespace nodetest {

// INI text from ordered sections of ordered keys.
struct Ini {
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;

  // Sets a key, adding the section (at the end) when it is missing.
  void Set(const std::string& section, const std::string& key, const std::string& value);
  void Remove(const std::string& section);
  std::string Text() const;
};

// A node of type common of the zone at `zone_url`, with its database and one
// fs entry "data1" below `dir`, the API on 127.0.0.1 at an ephemeral port and
// no firewall rules.
Ini NodeProfile(const std::string& zone_url, const std::string& register_secret, const testing_util::TempDir& dir);

// Writes `profile` (unless it has no section) as profile.ini of `conf` and
// starts the node program in `cwd` with --conf-dir and `extra` arguments;
// its output goes to `output`.
std::unique_ptr<ChildProcess> StartNode(const Ini& profile, const testing_util::TempDir& conf, const std::string& cwd,
                                        const std::string& output, const std::vector<std::string>& extra = {});

// The API port the running node logged once it serves; 0 when it did not
// within 20 s.
int ApiPort(ChildProcess& node);

}  // namespace nodetest
