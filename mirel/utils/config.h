// The INI profile of a service: a path, read on demand, and the process's
// default profile.
#pragma once

#include <memory>
#include <string>

#include "platform/base/result.h"
#include "platform/ini/ini.h"

namespace mirel {

class Config {
 public:
  explicit Config(std::string profile) : profile_(std::move(profile)) {}
  const std::string& profile() const { return profile_; }

  // Reads the profile. When FileIsExist(profile) is false, fails with
  // kNotFound "文件不存在: <path>" without reading. Otherwise the INI
  // reader's result: the parsed document, or its error (kIo when the file
  // cannot be read, kInvalid with the line on a syntax error).
  [[nodiscard]] platform::Result<platform::ini::Document> Load() const;

 private:
  std::string profile_;
};

inline Config NewConfig(std::string path) { return Config(std::move(path)); }

// Stores the process's default Config; a null one is ignored. Thread-safe.
void MakeDefaultConfig(std::shared_ptr<const Config> config);
// The default Config, or null before MakeDefaultConfig.
std::shared_ptr<const Config> DefaultConfig();

}  // namespace mirel
