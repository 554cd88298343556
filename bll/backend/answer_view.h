// Answers 200 with a view: ordered JSON, written in its own key order.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/http/response.h"

namespace bll::backend {

void AnswerView(platform::http::Response& res, const nlohmann::ordered_json& view);

}  // namespace bll::backend
