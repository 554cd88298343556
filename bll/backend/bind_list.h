// Binding of a body that is a JSON array of texts (a list of ids), with
// the binder's texts of bind.h for a body that is not one.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "bll/error.h"
#include "platform/http/request.h"

namespace bll::backend {

// The texts in body order; a JSON null reads as no texts.
std::variant<std::vector<std::string>, bll::Error> BindStringList(const platform::http::Request& req);

}  // namespace bll::backend
