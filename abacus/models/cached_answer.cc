// Cached answer texts on the mirel cache helpers.
#include "abacus/models/cached_answer.h"

#include "abacus/common/log.h"
#include "abacus/common/reply.h"
#include "mirel/utils/cache/redis.h"

namespace abacus::models {

std::optional<std::string> CachedAnswer(const std::string& key, std::string_view head) {
  LogTrace("[cache key]：" + key);
  auto text = mirel::cache::DoStrGet(key);
  if (!text || text->compare(0, head.size(), head) != 0) return std::nullopt;
  return text;
}

std::string AnswerAndStore(const std::string& key, const nlohmann::ordered_json& value, bool store, int expire) {
  std::string text;
  try {
    text = value.dump();  // strict: the stored text is then the answer text too
  } catch (const std::exception& e) {
    LogError("not cached, " + key + ": " + e.what());
    return AnswerText(value);
  }
  if (store) (void)mirel::cache::DoStrSet(key, text, expire);
  return text;
}

}  // namespace abacus::models
