// Image captchas of the sign-in screens: four random digits under an id of
// 20 random letters and digits, kept in memory by one process. Verifying
// consumes the captcha, right or wrong. Once more than 1000 captchas were
// made since the last collection, the next one made removes those older
// than 10 minutes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <shared_mutex>
#include <string>

#include "domain/repos/repositories.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace infras::repos {

class CaptchaStore {
 public:
  static constexpr int64_t kExpirySeconds = 600;
  static constexpr int kCollectAfter = 1000;

  // now: Unix seconds; seed: of the ids and digits.
  CaptchaStore(std::function<int64_t()> now, uint64_t seed);

  domain::models::Captcha New();
  // kNotFound "captcha: id not found" for an unknown id; *out untouched.
  platform::Status Img(std::string* out, const std::string& id) const;
  // Digits "0"-"9" compared in order, blanks and commas skipped, anything
  // else (or nothing) wrong. A known id is removed either way.
  bool Verify(const std::string& id, const std::string& answer);
  size_t size() const;

 private:
  struct Entry {
    std::string digits;
    int64_t made_at = 0;
  };
  void collectLocked(int64_t now) REQUIRES(mu_);

  std::function<int64_t()> now_;
  mutable platform::SharedMutex mu_;
  std::mt19937_64 rng_ GUARDED_BY(mu_);
  std::map<std::string, Entry> entries_ GUARDED_BY(mu_);
  int made_since_collect_ GUARDED_BY(mu_) = 0;
};

// The process-wide store, made on first use with the system clock.
CaptchaStore& ProcessCaptchaStore();

class CaptchaRepo final : public domain::repos::ICaptchaRepo {
 public:
  explicit CaptchaRepo(CaptchaStore& store = ProcessCaptchaStore()) : store_(store) {}
  domain::repos::Status Img(std::string* out, const std::string& captcha_id) override {
    return store_.Img(out, captcha_id);
  }
  domain::repos::Result<domain::models::Captcha> New() override { return store_.New(); }
  bool Verify(const std::string& captcha_id, const std::string& digits) override {
    return store_.Verify(captcha_id, digits);
  }

 private:
  CaptchaStore& store_;
};

}  // namespace infras::repos
