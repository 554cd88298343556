// Reading a program's HTTP deadlines and body budget from its settings.
#include "platform/http/front_door_setting.h"

#include <chrono>
#include <memory>

namespace platform::http {
namespace {

// [section] key as a whole number lo..hi; `def` when absent or empty.
Result<int64_t> readNumber(const ini::Document& doc, const std::string& section, const std::string& key, int64_t def,
                           int64_t lo, int64_t hi, const char* what) {
  const std::string raw = doc.GetString(section, key);
  if (raw.empty()) return def;
  auto n = doc.ReadInt64(section, key);
  // The order of the tests matters: *n may be read only once n.ok() has held.
  if (!n.ok() || *n < lo || *n > hi) {
    return Status(Code::kInvalid, "[" + section + "] " + key + ": '" + raw + "' is not " + what + " " +
                                      std::to_string(lo) + ".." + std::to_string(hi));
  }
  return *n;
}

}  // namespace

Status ReadFrontDoorSettings(const ini::Document& doc, const std::string& section, ServerOptions* options) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // The tables below point into this copy, not into *options, so a return at a bad key drops the
  // fields already changed.
  ServerOptions o = *options;
  struct Time {
    const char* key;
    milliseconds* field;
  } times[] = {{"head_timeout", &o.head_timeout},
               {"head_max_timeout", &o.head_max_timeout},
               {"body_idle_timeout", &o.body_idle_timeout},
               {"body_grace", &o.body_grace}};
  for (const Time& t : times) {
    // The field's present value is the default, so a program can preset its own deadlines and the
    // settings file overrides only the keys it names.
    auto n = readNumber(doc, section, t.key, duration_cast<seconds>(*t.field).count(), 1, kMaxFrontDoorSeconds,
                        "a time-out in seconds");
    if (!n.ok()) return n.status();
    *t.field = seconds(*n);
  }
  struct Rate {
    const char* key;
    size_t* field;
  } rates[] = {{"head_min_rate", &o.head_min_rate}, {"body_min_rate", &o.body_min_rate}};
  for (const Rate& r : rates) {
    // Unlike the time-outs, a rate may be 0, so the lower bound here is 0 and not 1.
    auto n = readNumber(doc, section, r.key, static_cast<int64_t>(*r.field), 0, int64_t{1} << 30,
                        "a rate in bytes a second");
    if (!n.ok()) return n.status();
    *r.field = static_cast<size_t>(*n);
  }
  // An existing budget lends only its size as the default: with no key set, a budget of 1000 bytes
  // is replaced by a new one of 1000 bytes.
  const int64_t budget_def =
      static_cast<int64_t>(options->body_budget ? options->body_budget->bytes() : kDefaultBodyBudgetBytes);
  auto budget = readNumber(doc, section, "body_budget_bytes", budget_def, 0, kMaxBodyBudgetBytes, "a byte count");
  if (!budget.ok()) return budget.status();
  // Even 0 makes an object, not a null pointer. Copies of the options made after this call count
  // against the same budget; copies made earlier keep the old one.
  o.body_budget = std::make_shared<BodyBudget>(static_cast<size_t>(*budget));
  *options = std::move(o);
  return Status::Ok();
}

}  // namespace platform::http
