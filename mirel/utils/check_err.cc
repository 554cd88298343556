// CheckErr and StackTrace over glibc's backtrace.
#include "mirel/utils/check_err.h"

#include <cxxabi.h>
#include <dirent.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "mirel/utils/log.h"

namespace mirel {
namespace {

// "binary(mangled+0x1f) [0x...]" -> "binary(demangled+0x1f) [0x...]".
std::string demangleFrame(const char* frame) {
  std::string s(frame);
  auto open = s.find('(');
  // Searching from the parenthesis skips a "+" in the binary's path. A frame without a symbol,
  // such as "app(+0x1f)", has nothing between the two marks and is returned unchanged.
  auto plus = s.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
  std::string mangled = s.substr(open + 1, plus - open - 1);
  int status = 0;
  // The demangler allocates its result with malloc, so it must be released with free.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                              std::free);
  if (status != 0 || !name) return s;
  return s.substr(0, open + 1) + name.get() + s.substr(plus);
}

int otherThreads() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  int n = 0;
  while (dirent* e = readdir(d)) {
    // The directory has one numeric entry for each thread; the test skips "." and "..". Three
    // entries give 2, as the caller is not counted.
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n > 0 ? n - 1 : 0;
}

}  // namespace

std::string StackTrace(bool all) {
  // 10240 bytes of frame pointers to start with; doubled while full.
  std::vector<void*> frames(10240 / sizeof(void*));
  int n = 0;
  for (;;) {
    n = backtrace(frames.data(), static_cast<int>(frames.size()));
    // A completely filled buffer may have cut the stack short, so only a count below the size ends
    // the loop. With 8-byte pointers the sizes run 1280, 2560 and so on.
    if (n < static_cast<int>(frames.size())) break;
    frames.resize(frames.size() * 2);
  }
  std::string out;
  // One malloc block holds the array and its strings, so only the array is freed. If it is null,
  // each frame prints as "?".
  std::unique_ptr<char*, void (*)(void*)> syms(backtrace_symbols(frames.data(), n), std::free);
  // Frame 0 is this function.
  for (int i = 1; i < n; ++i) {
    out += '#';
    out += std::to_string(i - 1);
    out += ' ';
    out += syms ? demangleFrame(syms.get()[i]) : std::string("?");
    out += '\n';
  }
  if (all) out += "other threads: " + std::to_string(otherThreads()) + " (stacks not collected)\n";
  return out;
}

bool CheckErr(const platform::Status& err, int mode, std::source_location where) {
  if (err.ok()) return false;
  // An error without a message is shown by the name of its code, so the line is not left without a
  // reason.
  std::string text = err.message().empty() ? std::string(platform::CodeName(err.code())) : err.message();
  text += " -- ";
  text += where.file_name();
  text += ':';
  text += std::to_string(where.line());
  // Both modes do the same here; stopping is left to the caller.
  if (mode == kCheckStop || mode == kCheckLog) {
    Log(LogLevel::kCritical, text);
    Log(LogLevel::kCritical, StackTrace(false));
  } else {
    Log(LogLevel::kInfo, text);
  }
  return true;
}

}  // namespace mirel
