// The footer lines of the template mails, per language.
#include "notification/models/mail.h"

namespace notification {

const std::string* Footnote(std::string_view language) {
  // "Tovan Zerin Enterprise(V3)" with no-break spaces between the words.
  static const std::string kEn = "This message was sent by Tovan Zerin Enterprise(V3)";
  static const std::string kZhCn = "这条信息由Tovan\u00a0Zerin\u00a0Enterprise(V3) 发送";
  static const std::string kZhTw = "這條信息由Tovan\u00a0Zerin\u00a0Enterprise(V3) 發送";
  if (language == "en") return &kEn;
  if (language == "zh-cn") return &kZhCn;
  if (language == "zh-tw") return &kZhTw;
  return nullptr;
}

}  // namespace notification
