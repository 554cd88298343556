// Answers 200 with a view or a page of views: ordered JSON, written in its
// own key order.
#pragma once

#include <nlohmann/json.hpp>

#include "bll/ops/items.h"
#include "platform/http/response.h"

namespace bll::backend {

void AnswerView(platform::http::Response& res, const nlohmann::ordered_json& view);

// {"total", `key`: [view(item)...]}, [] for no items.
template <class Item, class View>
void AnswerPage(platform::http::Response& res, const char* key, const bll::ops::Page<Item>& page, View view) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : page.items) list.push_back(view(item));
  AnswerView(res, nlohmann::ordered_json{{"total", page.total}, {key, std::move(list)}});
}

}  // namespace bll::backend
