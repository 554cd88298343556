// Binding of request bodies made of text members only (sign-in forms,
// captcha checks, password changes), with the binder's texts of bind.h.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "bll/error.h"
#include "platform/http/request.h"

namespace bll::backend {

// Reads the text members `fields` of the JSON body into their outputs;
// absent or null members leave them as they are. With `only_texts` every
// member of the body must be a text (or null), named or not. The binder's
// 400/107 otherwise.
std::optional<bll::Error> BindTexts(const platform::http::Request& req,
                                    std::initializer_list<std::pair<const char*, std::string*>> fields,
                                    bool only_texts = false);

}  // namespace bll::backend
