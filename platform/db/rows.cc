// Row access by index and name, and the DATETIME text <-> Unix seconds
// conversions.
#include "platform/db/rows.h"

#include <cstdio>
#include <ctime>

namespace platform::db {
namespace {

// Folds only A-Z, whatever the locale; all other bytes, such as those of UTF-8 letters, must match
// exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Reads exactly n digits at s[pos].
bool digits(std::string_view s, size_t pos, size_t n, int* out) {
  // The length is checked before a character is read, and *out is written only once all n
  // characters have proved to be digits.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

std::optional<int64_t> ParseDateTime(std::string_view t, bool utc) {
  int y, mo, d, h, mi, s;
  // The order of the tests matters: the size test comes before t[4] is read, and with 19
  // characters assured every index up to 18 is in range.
  if (!digits(t, 0, 4, &y) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, &mo) || t[7] != '-' ||
      !digits(t, 8, 2, &d) || (t[10] != ' ' && t[10] != 'T') || !digits(t, 11, 2, &h) || t[13] != ':' ||
      !digits(t, 14, 2, &mi) || t[16] != ':' || !digits(t, 17, 2, &s))
    return std::nullopt;
  // After the seconds only a dot and digits may follow, so a zone suffix such as "Z" or "+02:00"
  // is refused rather than ignored.
  if (t.size() > 19) {
    if (t[19] != '.') return std::nullopt;
    for (size_t i = 20; i < t.size(); ++i)
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  // Must come before the range check, which would refuse month 0. The time of day is not looked
  // at.
  if (y == 0 && mo == 0 && d == 0) return 0;  // MySQL's zero date
  // Second 60 admits a leap second; the conversion below carries it over, so 12:30:60 becomes
  // 12:31:00.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::tm tm{};
  // struct tm counts years from 1900 and months from 0: March 2024 is stored as 124 and 2.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // -1 makes mktime work out whether daylight saving time applies on that date; a fixed 0 would
  // put local summer times off.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(utc ? timegm(&tm) : std::mktime(&tm));
}

std::string FormatDateTime(int64_t unix, bool utc) {
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  if (utc) {
    gmtime_r(&t, &tm);
  } else {
    localtime_r(&t, &tm);
  }
  // A four-digit year needs 19 characters and the terminator; snprintf cuts off anything beyond
  // the buffer.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Scans the names on every call, so a loop over many rows saves work by looking the index up once.
std::optional<size_t> Rows::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (equalsNoCase(columns_[i], name)) return i;
  return std::nullopt;
}

// Cells lie end to end with no mark between rows, so a row with the wrong number of values would
// shift every row after it.
void Rows::AddRow(std::vector<Value>&& cells) {
  for (auto& c : cells) cells_.push_back(std::move(c));
}

size_t Row::size() const { return rows_->columns(); }

// With 3 columns, row 2 and column 1 give cells_[2 * 3 + 1], the eighth cell. Nothing is
// range-checked here; cell() does that for the getters.
const Value& Row::operator[](size_t col) const { return rows_->cells_[index_ * rows_->columns() + col]; }

const Value* Row::cell(size_t col) const { return col < size() ? &(*this)[col] : nullptr; }

// The pointer leads into cells_, so adding cells to the Rows can leave it dangling.
const Value* Row::Find(std::string_view column) const {
  auto i = rows_->ColumnIndex(column);
  return i ? &(*this)[*i] : nullptr;
}

namespace {
std::optional<int64_t> int64Of(const Value* v) { return v ? v->AsInt64() : std::nullopt; }
std::optional<uint64_t> uint64Of(const Value* v) { return v ? v->AsUint64() : std::nullopt; }
std::optional<double> doubleOf(const Value* v) { return v ? v->AsDouble() : std::nullopt; }
std::optional<bool> boolOf(const Value* v) { return v ? v->AsBool() : std::nullopt; }
std::optional<std::string> stringOf(const Value* v) { return v ? v->AsString() : std::nullopt; }
// Text is parsed with the time zone setting of the Rows; anything else, a missing cell included,
// goes the integer way.
std::optional<int64_t> timeOf(const Value* v, bool utc) {
  if (v && v->kind() == Value::Kind::kString) return ParseDateTime(v->string_value(), utc);
  return int64Of(v);
}
}  // namespace

// cell() and Find() both give nullptr for a column that is not there, and the helpers turn that
// into nullopt, so access by index and by name behave alike.
std::optional<int64_t> Row::Int64(size_t col) const { return int64Of(cell(col)); }
std::optional<int64_t> Row::Int64(std::string_view column) const { return int64Of(Find(column)); }
std::optional<uint64_t> Row::Uint64(size_t col) const { return uint64Of(cell(col)); }
std::optional<uint64_t> Row::Uint64(std::string_view column) const { return uint64Of(Find(column)); }
std::optional<double> Row::Double(size_t col) const { return doubleOf(cell(col)); }
std::optional<double> Row::Double(std::string_view column) const { return doubleOf(Find(column)); }
std::optional<bool> Row::Bool(size_t col) const { return boolOf(cell(col)); }
std::optional<bool> Row::Bool(std::string_view column) const { return boolOf(Find(column)); }
std::optional<std::string> Row::String(size_t col) const { return stringOf(cell(col)); }
std::optional<std::string> Row::String(std::string_view column) const { return stringOf(Find(column)); }
std::optional<int64_t> Row::Time(size_t col) const { return timeOf(cell(col), rows_->utc()); }
std::optional<int64_t> Row::Time(std::string_view column) const { return timeOf(Find(column), rows_->utc()); }

}  // namespace platform::db
