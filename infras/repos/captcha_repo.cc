// The captcha store.
#include "infras/repos/captcha_repo.h"

#include <ctime>
#include <mutex>

#include "platform/image/image.h"

namespace infras::repos {
namespace {

constexpr char kIdChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// FNV-1a of the id and the digits: the image's noise, stable per captcha.
uint64_t imageSeed(const std::string& id, const std::string& digits) {
  uint64_t h = 1469598103934665603ull;
  for (char c : id + "|" + digits) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

}  // namespace

// The clock and seed come from outside, so a fixed pair makes ids, digits and ages repeatable.
CaptchaStore::CaptchaStore(std::function<int64_t()> now, uint64_t seed) : now_(std::move(now)), rng_(seed) {}

domain::models::Captcha CaptchaStore::New() {
  int64_t now = now_();
  platform::WriterLock lock(mu_);
  // The bounds are inclusive. The array holds 62 characters and a terminating NUL, so sizeof is 63
  // and the last usable index is 61.
  std::uniform_int_distribution<int> id_char(0, sizeof kIdChars - 2), digit(0, 9);
  std::string id;
  do {
    id.clear();
    // An id already in the map is drawn again, because storing under it would replace the digits
    // of a captcha still in use.
    for (int i = 0; i < 20; ++i) id += kIdChars[id_char(rng_)];
  } while (entries_.count(id) != 0);
  std::string digits;
  // Kept as text, so leading zeros survive: "0042" stays four digits.
  for (int i = 0; i < 4; ++i) digits += static_cast<char>('0' + digit(rng_));
  entries_[id] = Entry{digits, now};
  // Runs after the insert, but the new entry has age 0 and survives the collection.
  if (++made_since_collect_ > kCollectAfter) collectLocked(now);
  return domain::models::Captcha{id};
}

void CaptchaStore::collectLocked(int64_t now) {
  made_since_collect_ = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    // An entry exactly 600 seconds old stays; at 601 it goes.
    if (now - it->second.made_at > kExpirySeconds) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

platform::Status CaptchaStore::Img(std::string* out, const std::string& id) const {
  std::string digits;
  {
    platform::ReaderLock lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return {platform::Code::kNotFound, "captcha: id not found"};
    // Copies the digits so that the image is drawn without holding the lock. A Verify running
    // meanwhile may remove the entry without affecting this call.
    digits = it->second.digits;
  }
  auto png = platform::image::CaptchaPng(digits, imageSeed(id, digits));
  if (!png.ok()) return png.status();
  *out = std::move(png).value();
  return platform::Status::Ok();
}

bool CaptchaStore::Verify(const std::string& id, const std::string& answer) {
  std::string digits;
  {
    platform::WriterLock lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    digits = std::move(it->second.digits);
    // Finding and erasing happen under one writer lock, so of two simultaneous calls with the same
    // id only one gets the digits.
    entries_.erase(it);
  }
  std::string given;
  for (char c : answer) {
    // " 1,2 34" is read as "1234", while "12a4" fails at the letter, with the captcha already used
    // up.
    if (c == ' ' || c == ',') continue;
    if (c < '0' || c > '9') return false;
    given += c;
  }
  return !given.empty() && given == digits;
}

size_t CaptchaStore::size() const {
  platform::ReaderLock lock(mu_);
  return entries_.size();
}

CaptchaStore& ProcessCaptchaStore() {
  // The language makes this initialisation happen once even when threads race to the first call.
  static CaptchaStore store([] { return static_cast<int64_t>(std::time(nullptr)); }, std::random_device{}());
  return store;
}

}  // namespace infras::repos
