// The reply record and its JSON text.
#include "abacus/common/reply.h"

namespace abacus {

// Data is kept as JSON text, either as named members or as one whole answer, and is joined only in
// Text. Setting one form discards the other, so the last one used counts. An error hides the data
// without deleting it.
std::string AnswerText(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Reply::Fail(int error, int status) {
  // The last error wins while the first status wins, so two failures can leave a code and a status
  // from different calls.
  error_ = error;
  SetRspCode(status);
}

void Reply::SetRspCode(int status) {
  if (status_ == 0) status_ = status;
}

void Reply::Set(const std::string& member, const nlohmann::ordered_json& value) { SetText(member, AnswerText(value)); }

void Reply::SetText(const std::string& member, std::string json_text) {
  whole_.reset();
  for (auto& [name, text] : members_) {
    if (name == member) {
      // Replacing in place keeps the member's original position in the answer.
      text = std::move(json_text);
      return;
    }
  }
  members_.emplace_back(member, std::move(json_text));
}

void Reply::SetWhole(std::string json_text) {
  members_.clear();
  whole_ = std::move(json_text);
}

std::string Reply::Text() const {
  if (error_ != kErrOk) return "{\"error\":" + std::to_string(error_) + "}";
  if (whole_) return *whole_;
  std::string out = "{\"error\":0";
  // The name goes through AnswerText to be quoted and escaped; the value is spliced in unchecked,
  // so it must already be valid JSON.
  for (const auto& [name, text] : members_) out += "," + AnswerText(name) + ":" + text;
  return out + "}";
}

nlohmann::ordered_json Reply::Body() const { return nlohmann::ordered_json::parse(Text()); }

}  // namespace abacus
