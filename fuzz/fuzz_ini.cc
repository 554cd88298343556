// libFuzzer target of the INI reader. Input: the text of one file.
// Invariants: a refusal names the line ("<name>:<n>: ..."); an accepted
// document lists each section and key once, every getter answers without
// failing, and its first section written out with WriteSection (where the
// writer accepts every value) reads back the same.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ini/ini.h"

using namespace platform::ini;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto doc = Document::Parse(text, "f.ini");
  if (!doc.ok()) {
    if (doc.status().message().rfind("f.ini:", 0) != 0) std::abort();
    return 0;
  }
  std::vector<std::string> sections = doc->Sections();
  if (std::set<std::string>(sections.begin(), sections.end()).size() != sections.size()) std::abort();
  for (const std::string& s : sections) {
    if (!doc->HasSection(s)) std::abort();
    std::vector<std::string> keys = doc->Keys(s);
    if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size()) std::abort();
    for (const std::string& k : keys) {
      if (!doc->HasKey(s, k) || !doc->Find(s, k)) std::abort();
      (void)doc->GetString(s, k);
      (void)doc->GetBool(s, k, false);
      (void)doc->GetInt(s, k, 0);
      (void)doc->GetInt64(s, k, 0);
      (void)doc->GetUint64(s, k, 0);
      (void)doc->GetDouble(s, k, 0);
      auto d = doc->ReadDouble(s, k);
      if (d.ok() && !std::isfinite(*d)) std::abort();
    }
  }

  // The first named section through the writer and back.
  for (const std::string& s : sections) {
    if (s.empty()) continue;
    std::vector<std::pair<std::string, std::string>> keys;
    for (const std::string& k : doc->Keys(s)) keys.emplace_back(k, *doc->Find(s, k));
    static const std::string path = "/tmp/fuzz_ini." + std::to_string(::getpid()) + ".ini";
    ::unlink(path.c_str());
    platform::Status w = WriteSection(path, s, keys);
    if (w.ok()) {
      auto back = Document::ParseFile(path);
      if (!back.ok() || !back->HasSection(s)) std::abort();
      for (const auto& [k, v] : keys)
        if (back->Find(s, k) != v) std::abort();
    }
    ::unlink(path.c_str());
    break;
  }
  return 0;
}
