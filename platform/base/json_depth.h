// How deeply a JSON text nests its arrays and objects, found by one scan of
// the text without building anything, so that bodies nested too deeply for
// the recursive parts of a JSON library (copy, dump, walkers) are refused
// before anything recurses over them.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Deepest nesting any service accepts in a JSON document; a request body
// nested deeper is refused. Real records nest a handful of levels.
inline constexpr size_t kMaxJsonDepth = 512;

// True when no array or object of `text` lies deeper than `max_depth`
// (a top-level array is depth 1). Brackets inside strings are not counted;
// the text need not be valid JSON (invalid text is the parser's to refuse).
bool JsonDepthWithin(std::string_view text, size_t max_depth = kMaxJsonDepth);
// The offset of the first bracket deeper than `max_depth`, or
// std::string_view::npos when there is none.
size_t JsonTooDeepAt(std::string_view text, size_t max_depth = kMaxJsonDepth);

}  // namespace platform
