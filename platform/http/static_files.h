// Mapping a URL path below a static prefix to a file inside one directory,
// without ever leaving it, and the content type of a file name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// The decoded `rest` is cleaned as an absolute path ("." and ".." segments
// resolved, ".." never above the root) and joined to `dir`. A directory
// gives its "index.html". Nullopt when `rest` holds a NUL byte or no regular
// file is there.
std::optional<std::string> ResolveStaticFile(const std::string& dir, std::string_view rest);

// Content type by file extension; "application/octet-stream" when unknown.
std::string_view ContentTypeOf(std::string_view filename);

}  // namespace platform::http
