// Where a statement was issued, for the statement trace: the source file
// and line of the code that ran it. A statement's text carries the place
// of the call that passed it (Sql is made implicitly at the call site);
// layers that run statements for their callers open a CallSite with their
// own caller's place, and the outermost open site of the thread is the
// one reported.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace platform::db {

// A statement's text and the place it was passed from. Holds a view of
// the text: use it only within the call it was made for.
class Sql {
 public:
  Sql(const char* text, std::source_location site = std::source_location::current()) : text_(text), site_(site) {}
  Sql(std::string_view text, std::source_location site = std::source_location::current()) : text_(text), site_(site) {}
  Sql(const std::string& text, std::source_location site = std::source_location::current())
      : text_(text), site_(site) {}

  std::string_view text() const { return text_; }
  const std::source_location& site() const { return site_; }

 private:
  std::string_view text_;
  std::source_location site_;
};

// While it lives, statements of this thread report `site` unless an outer
// CallSite is open. Not copyable; lives on the stack of one thread.
class CallSite {
 public:
  explicit CallSite(std::source_location site = std::source_location::current());
  ~CallSite();
  CallSite(const CallSite&) = delete;
  CallSite& operator=(const CallSite&) = delete;

  // The outermost open site of this thread; null when none is open.
  static const std::source_location* Current();

 private:
  std::source_location site_;
  bool outermost_;
};

// "file.cc:42": the file's last path component and the line.
std::string ShortSite(const std::source_location& site);

}  // namespace platform::db
