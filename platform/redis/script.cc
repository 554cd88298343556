// Lua scripts identified by their SHA-1, as EVALSHA expects.
#include <openssl/evp.h>

#include "platform/redis/redis.h"

namespace platform::redis {

Script::Script(std::string source) : source_(std::move(source)) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(source_.data(), source_.size(), md, &len, EVP_sha1(), nullptr) != 1) len = 0;
  static const char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < len; ++i) {
    sha1_ += kHex[md[i] >> 4];
    sha1_ += kHex[md[i] & 15];
  }
  // An empty sha1 (digest failure) makes EVALSHA answer NOSCRIPT, and Eval
  // then sends the source.
}

}  // namespace platform::redis
