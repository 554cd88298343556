// Answers 200 with a page of views, written in their own key order.
#pragma once

#include <nlohmann/json.hpp>

#include "bll/backend/answer.h"
#include "bll/ops/items.h"
#include "platform/http/response.h"

namespace bll::backend {

// {"total", `key`: [view(item)...]}, [] for no items.
template <class Item, class View>
nlohmann::ordered_json PageView(const char* key, const bll::ops::Page<Item>& page, View view) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : page.items) list.push_back(view(item));
  return nlohmann::ordered_json{{"total", page.total}, {key, std::move(list)}};
}

// Answers PageView with status 200.
template <class Item, class View>
void AnswerPage(platform::http::Response& res, const char* key, const bll::ops::Page<Item>& page, View view) {
  AnswerJson(res, PageView(key, page, view));
}

}  // namespace bll::backend
