// printf-style formatting: every verb, flag and operand kind the services
// log with, and the marks for mistakes (wrong verb, missing or extra operand).
#include "osvik/utils/log/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace osvik::log {
namespace {

struct Stringer {
  std::string String() const { return "str!"; }
};

struct Row {
  int id;
  std::string name;
};
void AppendLogValue(std::string* out, const Row& r, const FormatSpec& spec) {
  *out += spec.plus ? Sprintf("{Id:%d Name:%s}", r.id, r.name) : Sprintf("{%d %s}", r.id, r.name);
}

enum class Color { kRed = 2 };

struct Case {
  std::string got;
  std::string want;
};

// Each case names what it checks; a mismatch prints both texts.
TEST(OsvikFormatTest, VerbsFlagsAndOperands) {
  const int* null_int = nullptr;
  const Case cases[] = {
      // integers: bases, sign, width, zero padding, precision, C length modifiers
      {Sprintf("%d|%i|%u", 42, -7, 9u), "42|-7|9"},
      {Sprintf("%5d|%-5d|%05d|%+d|% d", 42, 42, -42, 5, 5), "   42|42   |-0042|+5| 5"},
      {Sprintf("%x|%X|%#x|%#X|%o|%#o|%O|%b|%#b", 255, 255, 255, 255, 8, 8, 8, 5, 5),
       "ff|FF|0xff|0XFF|10|010|0o10|101|0b101"},
      {Sprintf("%.3d|%8.3d|%.0d|", 7, -7, 0), "007|    -007||"},
      {Sprintf("%ld|%lld|%zu|%hd|%lu", 1L, 2LL, size_t{3}, short{4}, 5UL), "1|2|3|4|5"},
      {Sprintf("%d|%d", INT64_MIN, UINT64_MAX), "-9223372036854775808|18446744073709551615"},
      {Sprintf("%*d|%-*d|", 5, 42, 4, 1), "   42|1   |"},
      {Sprintf("%d", Color::kRed), "2"},
      {Sprintf("%d|%v", int8_t{-3}, uint8_t{200}), "-3|200"},
      // code points
      {Sprintf("%c|%c|%U|%q", 65, 0x4E16, 0x1F600, 'x'), "A|\xe4\xb8\x96|U+1F600|'x'"},
      {Sprintf("%v|%s|%d", 'z', 'z', 'z'), "z|z|122"},
      // text: width in characters, precision truncates characters, quoting
      {Sprintf("%s|%6s|%-4s|%.2s", "abc", "abc", "ab", "abcdef"), "abc|   abc|ab  |ab"},
      {Sprintf("%.1s|%3s", "\xc3\xa9t\xc3\xa9", "\xc3\xa9"), "\xc3\xa9|  \xc3\xa9"},
      {Sprintf("%q", "a\"b\\c\n\t"), R"("a\"b\\c\n\t")"},
      {Sprintf("%q|%+q", "\xc3\xa9", "\xc3\xa9\xf0\x9f\x98\x80"), "\"\xc3\xa9\"|\"\\u00e9\\U0001f600\""},
      {Sprintf("%q|%q", "\xff", std::string("a\0b", 3)), R"("\xff"|"a\x00b")"},
      {Sprintf("%x|%X|%#x", "hi", "\x01\xab", "hi"), "6869|01AB|0x6869"},
      {Sprintf("%s|%s|%v", std::string("s"), std::string_view("v"), static_cast<const char*>(nullptr)), "s|v|<nil>"},
      // booleans
      {Sprintf("%t|%v|%6t", true, false, true), "true|false|  true"},
      // floating point
      {Sprintf("%v|%v|%v|%v", 3.5, 0.1, 1e21, -2.0), "3.5|0.1|1e+21|-2"},
      {Sprintf("%.2f|%8.3f|%-8.1f|%e|%g|%G", 3.14159, 2.5, 1.25, 1234.5, 0.0001, 1e-10),
       "3.14|   2.500|1.2     |1.234500e+03|0.0001|1E-10"},
      {Sprintf("%+.1f|%05.1f|%.2d", 1.0, -1.5, 3), "+1.0|-01.5|03"},
      // pointers, statuses, Stringers, records, ranges, maps
      {Sprintf("%v|%p", null_int, null_int), "<nil>|0x0"},
      {Sprintf("%s|%v", platform::Status(platform::Code::kIo, "boom"), platform::Status()), "boom|<nil>"},
      {Sprintf("%v|%6s|%q", Stringer{}, Stringer{}, Stringer{}), "str!|  str!|\"str!\""},
      {Sprintf("%v|%+v", Row{1, "x"}, Row{2, "y"}), "{1 x}|{Id:2 Name:y}"},
      {Sprintf("%v|%+v|%q|%v", std::vector<std::string>{"a", "b"}, std::vector<int>{1, 2},
               std::vector<std::string>{"a"}, std::vector<int>{}),
       "[a b]|[1 2]|[\"a\"]|[]"},
      {Sprintf("%v|%+v", std::map<std::string, int>{{"a", 1}, {"b", 2}}, std::vector<Row>{{3, "z"}}),
       "map[a:1 b:2]|[{Id:3 Name:z}]"},
      // %s and %v take any operand in its default form
      {Sprintf("%s|%s|%s", 42, 2.5, true), "42|2.5|true"},
      // mistakes are marked, never undefined behaviour
      {Sprintf("%d|%t", "abc", 1), "%!d(string=abc)|%!t(int=1)"},
      {Sprintf("%d %s", 1), "1 %!s(MISSING)"},
      {Sprintf("%d", 1, "x", 2), "1%!(EXTRA string=x, int=2)"},
      {Sprintf("100%%|%"), "100%|%!(NOVERB)"},
      {Sprintf("%f", 3), "%!f(int=3)"},
      {Sprintf("no verbs"), "no verbs"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Plain printing puts a blank only between two operands that are both not
// text; the ln
// form between all and a final newline.
TEST(OsvikFormatTest, PrintJoinsOperands) {
  std::string plain;
  AppendPrint(&plain, false, "a", 1, 2, "b", true);
  EXPECT_EQ(plain, "a1 2btrue");
  std::string ln;
  AppendPrint(&ln, true, "a", 1, 2, "b");
  EXPECT_EQ(ln, "a 1 2 b\n");
}

}  // namespace
}  // namespace osvik::log
