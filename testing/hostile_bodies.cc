// Deeply nested JSON bodies for the programs' tests.
#include "testing/hostile_bodies.h"

namespace testing_util {

// Builds JSON text by repetition, not recursion, so depth costs only memory; DeepJsonBodies calls
// it for each depth and shape. NestedJson(2, false) gives {"a":{"a":1}}, and 0 levels give a bare
// 1.
std::string NestedJson(size_t levels, bool arrays) {
  const std::string open = arrays ? "[" : "{\"a\":";
  const std::string close = arrays ? "]" : "}";
  std::string text;
  // An object level takes 5 + 1 bytes, so 100,000 of them make 600,001.
  text.reserve(levels * (open.size() + close.size()) + 1);
  for (size_t i = 0; i < levels; ++i) text += open;
  text += "1";
  for (size_t i = 0; i < levels; ++i) text += close;
  return text;
}

std::vector<HostileBody> DeepJsonBodies() {
  std::vector<HostileBody> out;
  for (size_t levels : {size_t{1000}, size_t{100000}})
    for (bool arrays : {true, false})
      out.push_back({std::to_string(levels) + (arrays ? " arrays" : " objects"), NestedJson(levels, arrays)});
  return out;
}

}  // namespace testing_util
