// A borrowed connection: one command or one pipeline at a time over its
// hiredis context; closed instead of reused after a transport failure.
#include <hiredis/hiredis.h>

#include "platform/redis/pool_state.h"

namespace platform::redis {
namespace {

// Runs commands on one hiredis context that the Conn holds until release() hands it back to the
// PoolState. Raw and Exec turn each command into pointer and length arrays, which borrow the bytes
// of args, and copy the replies out before freeing them. A transport failure sets broken_, so
// later calls are refused and the pool closes the context.
struct Argv {
  explicit Argv(const Args& args) {
    ptrs.reserve(args.size());
    lens.reserve(args.size());
    for (const auto& a : args) {
      ptrs.push_back(a.data());
      lens.push_back(a.size());
    }
  }
  int argc() const { return static_cast<int>(ptrs.size()); }
  std::vector<const char*> ptrs;
  std::vector<size_t> lens;
};

}  // namespace

Conn::Conn(std::shared_ptr<internal::PoolState> pool, redisContext* ctx) : pool_(std::move(pool)), ctx_(ctx) {}

// The source loses ctx_, so its destructor returns nothing and its healthy() is false.
Conn::Conn(Conn&& o) noexcept : pool_(std::move(o.pool_)), ctx_(o.ctx_), broken_(o.broken_) { o.ctx_ = nullptr; }

Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) {
    release();
    pool_ = std::move(o.pool_);
    ctx_ = o.ctx_;
    broken_ = o.broken_;
    o.ctx_ = nullptr;
  }
  return *this;
}

Conn::~Conn() { release(); }

void Conn::release() {
  // Put comes before pool_.reset(), because this Conn may hold the last reference to the pool.
  if (ctx_ && pool_) pool_->Put(ctx_, healthy());
  ctx_ = nullptr;
  pool_.reset();
}

bool Conn::healthy() const { return ctx_ && !broken_ && ctx_->err == 0; }

Result<Reply> Conn::Raw(const Args& args) {
  if (args.empty()) return Result<Reply>(Code::kInvalid, "redis: empty command");
  if (!healthy()) return Result<Reply>(Code::kIo, "redis: connection unusable after an earlier failure");
  Argv argv(args);
  void* raw = redisCommandArgv(ctx_, argv.argc(), argv.ptrs.data(), argv.lens.data());
  if (!raw) {
    broken_ = true;
    return internal::transportStatus(ctx_, pool_->where);
  }
  Reply r = internal::convertReply(raw);
  freeReplyObject(raw);
  return r;
}

Result<std::vector<Reply>> Conn::Exec(const Pipeline& pipeline) {
  std::vector<Reply> out;
  if (pipeline.empty()) return out;
  if (!healthy()) return Result<std::vector<Reply>>(Code::kIo, "redis: connection unusable after an earlier failure");
  // Checks the whole pipeline before queuing anything: commands left in the output buffer would
  // shift the replies of the next borrower.
  for (const auto& args : pipeline.commands()) {
    if (args.empty()) return Result<std::vector<Reply>>(Code::kInvalid, "redis: empty command in pipeline");
  }
  for (const auto& args : pipeline.commands()) {
    Argv argv(args);
    // Only appends to the context's buffer; the first redisGetReply below sends it.
    if (redisAppendCommandArgv(ctx_, argv.argc(), argv.ptrs.data(), argv.lens.data()) != REDIS_OK) {
      broken_ = true;
      return internal::transportStatus(ctx_, pool_->where);
    }
  }
  out.reserve(pipeline.size());
  for (size_t i = 0; i < pipeline.size(); ++i) {
    void* raw = nullptr;
    if (redisGetReply(ctx_, &raw) != REDIS_OK || !raw) {
      // Replies already read are dropped, though the server may have run their commands.
      broken_ = true;
      return internal::transportStatus(ctx_, pool_->where);
    }
    out.push_back(internal::convertReply(raw));
    freeReplyObject(raw);
  }
  return out;
}

}  // namespace platform::redis
