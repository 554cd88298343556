// Cached figures kept as the JSON text they are answered in: a hit is
// answered as it is stored, without being parsed or written again. A
// stored value that does not begin as its kind's answer form begins (one
// stored by an earlier release, with its keys sorted, or a foreign value)
// counts as a miss and is replaced by the next store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace abacus::models {

// The answer-form beginnings of the cached kinds.
inline constexpr std::string_view kZerinListHead = "[{\"traffic_up\":";
inline constexpr std::string_view kZerinDataHead = "{\"traffic_up\":";
inline constexpr std::string_view kTotalHead = "{\"error\":0,\"zerin_data\":{\"traffic_up\":";

// GET key (logged at trace level as "[cache key]："): its text when it
// begins with `head`; nullopt for a missing key, a failed read or a value
// of another form.
std::optional<std::string> CachedAnswer(const std::string& key, std::string_view head);

// The answer text of `value`; stored under `key` for `expire` seconds when
// `store` is set and the text is valid UTF-8 (a store that fails is logged
// and ignored).
std::string AnswerAndStore(const std::string& key, const nlohmann::ordered_json& value, bool store, int expire);

}  // namespace abacus::models
