// The rows a query returned, with typed, NULL-aware access to each cell by
// column index or by column name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/value.h"

namespace platform::db {

class Rows;

// A view of one row. Valid while the Rows it came from lives and is not
// modified. Every getter returns nullopt for NULL, for an unknown column and
// for a cell that does not convert (see Value::As*).
class Row {
 public:
  size_t size() const;
  // REQUIRES: col < size().
  const Value& operator[](size_t col) const;
  // nullptr when the result has no column of that name (ASCII
  // case-insensitive, the first match wins).
  const Value* Find(std::string_view column) const;

  bool IsNull(size_t col) const { return cell(col) == nullptr || cell(col)->is_null(); }
  bool IsNull(std::string_view column) const { return Find(column) == nullptr || Find(column)->is_null(); }

  std::optional<int64_t> Int64(size_t col) const;
  std::optional<int64_t> Int64(std::string_view column) const;
  std::optional<uint64_t> Uint64(size_t col) const;
  std::optional<uint64_t> Uint64(std::string_view column) const;
  std::optional<double> Double(size_t col) const;
  std::optional<double> Double(std::string_view column) const;
  std::optional<bool> Bool(size_t col) const;
  std::optional<bool> Bool(std::string_view column) const;
  // DATETIME cells read as the text "YYYY-MM-DD HH:MM:SS".
  std::optional<std::string> String(size_t col) const;
  std::optional<std::string> String(std::string_view column) const;
  // A DATETIME cell as Unix seconds, in the database's time zone setting;
  // "0000-00-00 00:00:00" reads as 0. An integer cell is taken as seconds.
  std::optional<int64_t> Time(size_t col) const;
  std::optional<int64_t> Time(std::string_view column) const;

 private:
  friend class Rows;
  Row(const Rows* rows, size_t index) : rows_(rows), index_(index) {}
  const Value* cell(size_t col) const;  // nullptr when out of range
  const Rows* rows_;
  size_t index_;
};

class Rows {
 public:
  Rows() = default;
  Rows(std::vector<std::string> columns, bool utc) : columns_(std::move(columns)), utc_(utc) {}

  size_t size() const { return columns_.empty() ? 0 : cells_.size() / columns_.size(); }
  bool empty() const { return size() == 0; }
  size_t columns() const { return columns_.size(); }
  const std::vector<std::string>& column_names() const { return columns_; }
  // Index of a column by name (ASCII case-insensitive), nullopt if absent.
  std::optional<size_t> ColumnIndex(std::string_view name) const;
  // REQUIRES: i < size().
  Row operator[](size_t i) const { return Row(this, i); }
  // Whether DATETIME cells are UTC (else local time).
  bool utc() const { return utc_; }

  class Iterator {
   public:
    Iterator(const Rows* rows, size_t i) : rows_(rows), i_(i) {}
    Row operator*() const { return (*rows_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return i_ != o.i_; }

   private:
    const Rows* rows_;
    size_t i_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

  // Appends one row. REQUIRES: exactly columns() values.
  void AddRow(std::vector<Value>&& cells);
  // Appends one cell; a row is complete after columns() cells.
  void AddCell(Value v) { cells_.push_back(std::move(v)); }

 private:
  friend class Row;
  std::vector<std::string> columns_;
  std::vector<Value> cells_;  // row-major
  bool utc_ = false;
};

// Parses "YYYY-MM-DD HH:MM:SS" (a "T" instead of the blank and a fraction
// are accepted, the fraction is dropped) as Unix seconds in UTC or local
// time. "0000-00-00 00:00:00" is 0. nullopt for any other text.
std::optional<int64_t> ParseDateTime(std::string_view text, bool utc);
// Formats Unix seconds as "YYYY-MM-DD HH:MM:SS" in UTC or local time.
std::string FormatDateTime(int64_t unix, bool utc);

}  // namespace platform::db
