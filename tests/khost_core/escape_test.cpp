// The escape of a caller's text for a log line: each kind of byte, where the text ends, and a cut
// that never leaves half an escape.
#include <gtest/gtest.h>

#include <string>

#include "vx_escape.h"

namespace {

std::string Escape(const std::string& text, size_t room = VX_ESCAPED_TEXT_LEN) {
  std::string out(room, '#');
  const size_t n = VX_EscapeText(out.data(), out.size(), text.data(), text.size());
  EXPECT_EQ(out[n], '\0');
  return out.substr(0, n);
}

TEST(VxEscape, EachKindOfByte) {
  struct Case {
    std::string text;
    const char* escaped;
  } cases[] = {
      {"disk_0 lun-A.b/c:d{e}[f]", "disk_0 lun-A.b/c:d{e}[f]"},  // printable ASCII stays
      {" ~!\"#$%&'()*+,-./", " ~!\"#$%&'()*+,-./"},
      {"a\nb", "a\\nb"},
      {"a\rb", "a\\rb"},
      {"\t\v\f\a", "\\t\\v\\f\\a"},
      {"\x1b[2J", "\\e[2J"},  // a terminal's escape sequence
      {"back\\slash", "back\\\\slash"},
      {"\\n", "\\\\n"},  // a backslash and an n stay told apart from a line feed
      {"\x01\x08\x1f\x7f", "\\001\\010\\037\\177"},
      {"\x80\x9b\xff", "\\200\\233\\377"},  // 0x9b starts a terminal sequence on its own
      {"caf\xc3\xa9", "caf\\303\\251"},       // UTF-8 outside ASCII
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(Escape(c.text), c.escaped);
  }
}

TEST(VxEscape, TextEndsAtItsNulOrItsLength) {
  const char field[8] = {'a', 'b', '\n', 'c', 'd', 'e', 'f', 'g'};  // a full field, no NUL
  char out[64];
  EXPECT_EQ(VX_EscapeText(out, sizeof(out), field, sizeof(field)), 9u);
  EXPECT_STREQ(out, "ab\\ncdefg");
  EXPECT_EQ(VX_EscapeText(out, sizeof(out), "ab\0cd", 5), 2u);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(VX_EscapeText(out, sizeof(out), "abc", VX_ESCAPE_TO_NUL), 3u);
  EXPECT_EQ(VX_EscapeText(out, sizeof(out), nullptr, 4), 6u);
  EXPECT_STREQ(out, "(null)");
  struct {
    char name[4];
    unsigned char sn[3];
  } rec = {{'x', '\r', 'y', 'z'}, {0x1b, 'q', 0}};
  EXPECT_STREQ(VX_ESCN(rec.name), "x\\ryz");
  EXPECT_STREQ(VX_ESCN(rec.sn), "\\eq");
  EXPECT_STREQ(VX_ESC("p\nq"), "p\\nq");
}

TEST(VxEscape, ACutKeepsWholeEscapes) {
  struct Case {
    std::string text;
    size_t room;
    const char* escaped;
  } cases[] = {
      {"abcdef", 4, "abc"},
      {"ab\ncd", 4, "ab"},     // "\n" needs two characters, one is left
      {"ab\ncd", 5, "ab\\n"},
      {"a\x01", 5, "a"},       // "\001" needs four
      {"a\x01", 6, "a\\001"},
      {"xyz", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(Escape(c.text, c.room), c.escaped);
  }
  char none = 'u';
  EXPECT_EQ(VX_EscapeText(&none, 0, "abc", 3), 0u);
  EXPECT_EQ(none, 'u');
  // A long text fills the statement's room and stays terminated.
  const std::string lines(2000, '\n');
  const VX_ESCAPED_T e = VX_Escaped(lines.c_str(), lines.size());
  std::string expected;
  for (size_t i = 0; i < VX_ESCAPED_TEXT_LEN / 2 - 1; ++i) expected += "\\n";
  EXPECT_EQ(std::string(e.acText), expected);
}

}  // namespace
