// The request records of the mail routes, decoded from their JSON bodies:
// unknown keys are ignored, a missing or null key keeps its zero value, a
// value of the wrong type is an error.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"

namespace notification {

// The alert route's body.
struct SelfMessage {
  std::string title;
  std::string msg;  // HTML, placed in the frame unchanged
  std::vector<std::string> email;
};

// The activation route's body: one of five account and workspace mails.
struct MailActivate {
  int type = 0;  // 1 activation, 2 workspace access, 3 invitation, 4 reset, 5 invitation to send
  std::string email;
  std::string url;
  std::string user_name;
  std::string project_name;
  std::string language;
  std::string description;
  std::string receive_name;
  std::string user_email;
};

// The workspace-notice route's body.
struct MailNotify {
  int type = 0;  // 1 removed, 2 added
  std::string email;
  std::vector<std::string> para;
  std::string language;
};

// kInvalid naming the member and the type it needed.
[[nodiscard]] platform::Result<SelfMessage> DecodeSelfMessage(const nlohmann::json& body);
[[nodiscard]] platform::Result<MailActivate> DecodeMailActivate(const nlohmann::json& body);
[[nodiscard]] platform::Result<MailNotify> DecodeMailNotify(const nlohmann::json& body);

// Reading one member of a JSON object into a field; the first failure is
// kept. Shared by the decoders of every request record.
class JsonFields {
 public:
  explicit JsonFields(const nlohmann::json& object);
  void Text(const char* key, std::string& out);
  void Int(const char* key, int64_t& out);
  void Int(const char* key, int& out);
  void Bool(const char* key, bool& out);
  void TextList(const char* key, std::vector<std::string>& out);
  // A nested object read by `decode(JsonFields&)`; its failure is ours.
  template <class F>
  void Object(const char* key, F decode) {
    if (auto* v = member(key)) {
      JsonFields sub(*v);
      if (sub.status().ok()) decode(sub);
      if (!sub.status().ok() && status_.ok()) status_ = sub.status();
    }
  }
  // A list of objects, each read into a new T by `decode(JsonFields&, T&)`.
  template <class T, class F>
  void Objects(const char* key, std::vector<T>& out, F decode) {
    if (auto* v = member(key)) {
      if (!v->is_array()) return fail(key, "array");
      std::vector<T> list;
      for (const auto& e : *v) {
        JsonFields sub(e);
        T item{};
        if (sub.status().ok()) decode(sub, item);
        if (!sub.status().ok()) {
          if (status_.ok()) status_ = sub.status();
          return;
        }
        list.push_back(std::move(item));
      }
      out = std::move(list);
    }
  }
  // Ok, or the first failure; a body that is not an object fails.
  const platform::Status& status() const { return status_; }

 private:
  const nlohmann::json* member(const char* key);
  void fail(const char* key, const char* type);

  const nlohmann::json& object_;
  platform::Status status_;
};

}  // namespace notification
