// RedisCache: the row store's hash commands with their trace lines, and the
// adapter the database layer sees.
#include "osvik/utils/cache/redis_cache.h"

#include "osvik/utils/log/line.h"
#include "osvik/utils/log/log.h"

namespace osvik::cache {

using platform::Code;
using platform::Status;

namespace {

// Presents a Redis hash as the row cache of the database layer. A call enters through the adapter,
// which turns failures into misses or drops them, and goes on to RedisCache, which runs the hash
// command and traces its outcome when debug is on. The adapter shares ownership of the cache, so
// the cache lives at least as long as the adapter.
class RowCacheAdapter final : public platform::db::RowCache {
 public:
  explicit RowCacheAdapter(std::shared_ptr<RedisCache> cache) : cache_(std::move(cache)) {}
  std::optional<std::string> Get(std::string_view key) override {
    auto v = cache_->Get(std::string(key));
    if (!v.ok()) return std::nullopt;
    return std::move(v).value();
  }
  void Put(std::string_view key, std::string_view bytes) override { (void)cache_->Put(std::string(key), bytes); }
  void Del(std::string_view key) override { (void)cache_->Del(std::string(key)); }
  void DelTable(std::string_view table) override {
    Status st = cache_->DelTable(table);
    if (!st.ok()) OSVIK_ERRORF("row cache: drop table %s: %s\n", table, st.message());
  }

 private:
  std::shared_ptr<RedisCache> cache_;
};

}  // namespace

std::shared_ptr<RedisCache> RedisCache::New(std::shared_ptr<RedisPool> pool, std::string key) {
  // Must happen before the constructor call, because the hash name is fixed from then on.
  if (key.empty()) key = std::string(kDefaultKey);
  std::shared_ptr<RedisCache> c(new RedisCache(std::move(pool), std::move(key)));
  // Opening the pool may itself fail, so the dial error and the PING error are folded into one
  // status. The line below is written whatever debug_ says.
  auto p = c->hash_.pool()->Pool();
  Status st = p.ok() ? p->Ping() : p.status();
  if (!st.ok()) osvik::log::WritePlainLine(osvik::log::Sprintf("[Redis]InitErr:  %s", st.message()));
  return c;
}

void RedisCache::trace(std::string_view label, const Status& st, std::string_view key) const {
  if (!debug_) return;
  if (st.ok()) {
    osvik::log::WritePlainLine(osvik::log::Sprintf("%s %s", label, key));
  } else {
    osvik::log::WritePlainLine(osvik::log::Sprintf("%s %s Key: %s", label, st.message(), key));
  }
}

platform::Result<std::string> RedisCache::Get(const std::string& key) {
  auto v = hash_.Get(key);
  if (!v.ok()) {
    trace("[Redis]GetErr: ", v.status(), key);
    return v.status();
  }
  // Two layers are checked: the Result tells whether the command worked, the optional inside it
  // whether the field exists. An absent field becomes kNotFound here, which the adapter reports as
  // a miss like any other error.
  if (!v->has_value()) {
    Status nf(Code::kNotFound, "not found");
    trace("[Redis]DecodeErr: ", nf, key);
    return nf;
  }
  trace("[Redis]Get: ", Status(), key);
  return std::move(**v);
}

Status RedisCache::Put(const std::string& key, std::string_view bytes) {
  Status st = hash_.Set(key, std::string(bytes));
  trace(st.ok() ? "[Redis]Put: " : "[Redis]PutErr: ", st, key);
  return st;
}

Status RedisCache::Del(const std::string& key) {
  Status st = hash_.Del(key);
  trace(st.ok() ? "[Redis]Del: " : "[Redis]DelErr: ", st, key);
  return st;
}

bool RedisCache::IsExist(const std::string& key) { return hash_.Exists(key); }
Status RedisCache::Incr(const std::string& key, uint64_t n) { return hash_.Add(key, n, false); }
Status RedisCache::Decr(const std::string& key, uint64_t n) { return hash_.Add(key, n, true); }
Status RedisCache::ClearAll() { return hash_.Clear(); }
// The dash closes the table name, so dropping "user" removes "user-7" but leaves "users-7" alone.
Status RedisCache::DelTable(std::string_view table) { return hash_.DelPrefix(std::string(table) + "-"); }

std::shared_ptr<platform::db::RowCache> RedisCache::AsRowCache() {
  // shared_from_this needs an object already owned by a shared_ptr, which New guarantees as the
  // constructor is private.
  return std::make_shared<RowCacheAdapter>(shared_from_this());
}

}  // namespace osvik::cache
