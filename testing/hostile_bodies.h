// Request bodies that every listener of every program must refuse without
// harm: JSON nested far deeper than any record, of arrays and of objects.
#pragma once

#include <string>
#include <vector>

namespace testing_util {

struct HostileBody {
  std::string what;  // "1000 arrays", "100000 objects", ...
  std::string body;
};

// {1,000, 100,000} levels × {arrays, objects}: "[[[...1...]]]" and
// "{"a":{"a":...1...}}".
std::vector<HostileBody> DeepJsonBodies();

// `levels` levels of arrays or of objects around a 1.
std::string NestedJson(size_t levels, bool arrays);

}  // namespace testing_util
