// GetHTML over ctemplate, whose auto-escaping follows the HTML context of
// each value. Every template is read with the HTML context forced, so a
// file cannot switch escaping off, and parsed afresh into a cache of the
// call's own (no state is shared between requests).
#include <ctemplate/template.h>
#include <ctemplate/template_cache.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "notification/conf/log.h"
#include "notification/models/mail.h"

namespace notification {

using platform::Code;
using platform::Result;
using platform::Status;

Result<std::string> GetHTML(const std::string& path, const TemplateData& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Status s(Code::kNotFound, "open " + path + ": " + std::strerror(errno));
    Log(Level::kCritical, s.message());
    return s;
  }
  std::ostringstream text;
  text << "{{%AUTOESCAPE context=\"HTML\"}}" << in.rdbuf();
  ctemplate::TemplateCache cache;
  if (!cache.StringToTemplateCache(path, text.str(), ctemplate::DO_NOT_STRIP)) {
    Status s(Code::kInvalid, "template " + path + ": syntax error");
    Log(Level::kCritical, s.message());
    return s;
  }
  ctemplate::TemplateDictionary dict("mail");
  for (const auto& [name, value] : data) dict.SetValue(name, value);
  std::string out;
  if (!cache.ExpandWithData(path, ctemplate::DO_NOT_STRIP, &dict, nullptr, &out)) {
    return Status(Code::kInvalid, "template " + path + ": cannot be executed");
  }
  return out;
}

}  // namespace notification
