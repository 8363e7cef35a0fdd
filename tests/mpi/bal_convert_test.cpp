// Conversions of the helper library, one table per converter.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bal_convert.h"

namespace {

// Feeds tables of input and expected output to the text, address, key and time converters, plus
// the routine that closes gaps in a pointer array. The converters keep no state between calls
// here, so rows and tests do not depend on order. Return conventions differ: many give an
// MPI_RESULT_E, while digit and buffer checks return 1 or 0 and some return the value itself.
// Output variables often start with a marker such as 0xEE or 99, so that a value the function
// failed to write is noticed.
TEST(BalHexTextTest, BytesToText) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t flag;
    const char* text;
  };
  // With flag 0 each byte gives two digits, zeros included. With flag 1 the zero bytes at the end
  // give no text, so a buffer of zeros becomes the empty string.
  const Case cases[] = {
      {{0x01, 0x00, 0x00}, 1, "01"},
      {{0x01, 0x00, 0x00}, 0, "010000"},
      {{0xAB, 0xCD}, 0, "abcd"},
      {{0x00, 0x00}, 1, ""},
  };
  for (const Case& c : cases) {
    char text[16];
    ASSERT_EQ(BAL_AsciiToString(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), text,
                                sizeof(text), c.flag),
              MPI_RET_OK);
    EXPECT_STREQ(text, c.text);
  }
  const uint8_t two[2] = {1, 2};
  char text[5];
  EXPECT_EQ(BAL_AsciiToString(two, 2, text, 4, 0), MPI_RET_FAIL);  // needs 5
  EXPECT_EQ(BAL_AsciiToString(two, 2, text, 5, 0), MPI_RET_OK);
  EXPECT_EQ(BAL_AsciiToString(two, 0, text, 5, 0), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(BAL_AsciiToString(nullptr, 2, text, 5, 0), MPI_RET_INVALID_PARAM);
}

TEST(BalHexTextTest, TextToBytes) {
  struct Case {
    const char* text;
    uint32_t textLen;
    uint32_t outLen;
    MPI_RESULT_E result;
    std::vector<uint8_t> bytes;  // including the terminating 0
  };
  // The output needs one byte per pair of digits plus the terminating 0: six digits need 4 bytes,
  // and "0a0b" needs 3, so 2 is refused. Digits may be in either case.
  const Case cases[] = {
      {"0aFf10", 6, 4, MPI_RET_OK, {0x0A, 0xFF, 0x10, 0x00}},
      {"0aFf1", 5, 3, MPI_RET_OK, {0x0A, 0xFF, 0x00}},  // an odd last digit is ignored
      {"0a\0\0", 4, 3, MPI_RET_OK, {0x0A, 0x00}},       // stops at a NUL where a pair begins
      {"0g", 2, 2, MPI_RET_FAIL, {}},
      {"0a0b", 4, 2, MPI_RET_FAIL, {}},                 // output too short
      {"0a", 0, 4, MPI_RET_INVALID_PARAM, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[8];
    // The 0xEE filling makes sure that the terminating 0 compared below was written by the
    // converter.
    std::memset(out, 0xEE, sizeof(out));
    ASSERT_EQ(BAL_StringToAscii(c.text, c.textLen, out, c.outLen), c.result);
    if (c.result == MPI_RET_OK) {
      EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes);
    }
  }
}

TEST(BalHexTextTest, SanitizeAndSmallTests) {
  // A fixed-width field without a terminator. Control characters become blanks, and from the first
  // NUL on everything is blanked, so the "cde" behind it is lost.
  char text[8] = {'a', '\x01', 'b', '\x7F', '\0', 'c', 'd', 'e'};
  ASSERT_EQ(BAL_StringSanitize(text, 8), MPI_RET_OK);
  EXPECT_EQ(std::string(text, 8), "a b     ");
  EXPECT_EQ(BAL_StringSanitize(text, 0), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(BAL_StringSanitize(nullptr, 3), MPI_RET_INVALID_PARAM);

  const uint8_t zeros[3] = {0, 0, 0};
  const uint8_t some[3] = {0, 0, 1};
  EXPECT_EQ(BAL_CheckBufferIsNull(zeros, 3), 1u);
  EXPECT_EQ(BAL_CheckBufferIsNull(some, 3), 0u);
  // A length of 0 counts as empty, whatever the buffer holds.
  EXPECT_EQ(BAL_CheckBufferIsNull(some, 0), 1u);

  uint32_t v = 0;
  EXPECT_EQ(BAL_HexToDecDigit('7', &v), 1u);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(BAL_HexToDecDigit('F', &v), 1u);
  EXPECT_EQ(v, 15u);
  // A character that is not a hex digit is reported by the return value 0, so callers must test it
  // before using the output.
  EXPECT_EQ(BAL_HexToDecDigit('g', &v), 0u);
}

TEST(BalIpTest, TypeOfAddressText) {
  struct Case {
    const char* text;
    uint32_t len;
    MPI_RESULT_E result;
    uint8_t type;
  };
  // Leading blanks are skipped and text after the digit is ignored. The length is binding: five
  // characters of "  ipv6" end before the 6, so no type is found. The type is the character '4' or
  // '6', not the number.
  const Case cases[] = {
      {"IPV4", 4, MPI_RET_OK, '4'},   {"  ipv6", 6, MPI_RET_OK, '6'},
      {"IpV6xyz", 7, MPI_RET_OK, '6'}, {"  ipv6", 5, MPI_RET_FAIL, 0},
      {"IPV5", 4, MPI_RET_FAIL, 0},   {"IP", 2, MPI_RET_FAIL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as neither a valid type nor 0, which shows that a failing call sets the type to 0.
    uint8_t type = 0xEE;
    EXPECT_EQ(BAL_IPTypeGet(c.text, c.len, &type), c.result);
    EXPECT_EQ(type, c.type);
  }
  EXPECT_EQ(BAL_IPTypeCheck("10.1.2.3"), '4');
  EXPECT_EQ(BAL_IPTypeCheck("fe80::1"), '6');
  // An address with too few parts and one that mixes colons with dots both give 0, meaning no
  // type.
  EXPECT_EQ(BAL_IPTypeCheck("1.2.3"), 0);
  EXPECT_EQ(BAL_IPTypeCheck("::ffff:1.2.3.4"), 0);
  uint32_t spaces = 0;
  // OK from this check does not mean a complete address: "1.2" passes. The call also reports how
  // many blanks precede the text.
  EXPECT_EQ(BAL_IPv4StringIsValid("  1.2", 5, &spaces), MPI_RET_OK);
  EXPECT_EQ(spaces, 2u);
  EXPECT_EQ(BAL_IPv4StringIsValid("  x", 3, &spaces), MPI_RET_FAIL);
}

// One line of an address table; bytes stays empty for text that must be refused.
struct AddressCase {
  const char* text;
  bool ok;
  std::vector<uint8_t> bytes;
};

void CheckAddresses(uint8_t type, const std::vector<AddressCase>& cases) {
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[16] = {};
    // A refused address must report 0 bytes, and starting at 99 shows that the function really
    // sets it. The contents of out are not checked in that case.
    uint32_t count = 99;
    MPI_RESULT_E r = BAL_IPStringToNumber(type, c.text, static_cast<uint32_t>(std::strlen(c.text)),
                                          out, &count);
    if (!c.ok) {
      EXPECT_EQ(r, MPI_RET_FAIL);
      EXPECT_EQ(count, 0u);
      continue;
    }
    // A failed ASSERT leaves only this helper, so the remaining rows are skipped while the calling
    // test goes on.
    ASSERT_EQ(r, MPI_RET_OK);
    ASSERT_EQ(count, c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(out, out + count), c.bytes);
  }
}

TEST(BalIpTest, Ipv4Text) {
  // Blanks around a number are skipped, and an empty part between two dots reads as 0, so "1..3.4"
  // is 1.0.3.4. A dot at the very start or end is refused, as is a value above 255 or any count of
  // parts other than four.
  CheckAddresses('4', {
                          {"1.2.3.4", true, {1, 2, 3, 4}},
                          {"  10.0.255.1", true, {10, 0, 255, 1}},
                          {"1. 2 .3.4", true, {1, 2, 3, 4}},
                          {"1..3.4", true, {1, 0, 3, 4}},
                          {"1.2.3.256", false, {}},
                          {"1.2.3", false, {}},
                          {"1.2.3.4.", false, {}},
                          {"1.2.3.4.5", false, {}},
                          {".1.2.3", false, {}},
                          {"1.2.x.4", false, {}},
                          {"", false, {}},
                      });
}

TEST(BalIpTest, Ipv6Text) {
  std::vector<uint8_t> loopback(16, 0);
  loopback[15] = 1;
  // A double colon stands for as many zero groups as are needed to reach eight: "fe80::1:ABCD" has
  // three groups, so five zero groups go between fe80 and 1. It may appear once. Short text
  // without it is accepted too, with zeros added behind: "1:2" gives the same bytes as "1:2::"
  // would.
  CheckAddresses('6', {
                          {"::1", true, loopback},
                          {"fe80::1:ABCD",
                           true,
                           {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xab, 0xcd}},
                          {"1:2:3:4:5:6:7:8",
                           true,
                           {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
                          {"2001:db8::", true, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                          {"1:2", true, {0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                          {"1::2::3", false, {}},
                          {"1:2:3:4:5:6:7:8:9", false, {}},
                          {"12345::1", false, {}},  // a group has at most four digits
                          {"1:g::", false, {}},
                      });
  // Only the given length is read.
  uint8_t out[16];
  uint32_t count = 0;
  ASSERT_EQ(BAL_IPv6StringToNumber("::1junk", 3, out, &count), MPI_RET_OK);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), loopback);
}

TEST(BalReservationKeyTest, TextToNumberReadsOnlyToTheTerminator) {
  struct Case {
    const char* text;
    uint64_t key;
  };
  // The first ten characters are the high part, multiplied by 10^10, and the rest is the low part.
  // "000000000142" splits into 1 and 42, giving 10000000042. "4294967297" is 2^32 + 1, so it wraps
  // to 1. With ten characters or fewer the low part is 0.
  const Case cases[] = {
      {"00000000010000000002", 10000000002ull},
      {"12345678901234567890", 1234567890ull * 10000000000ull + 1234567890ull},
      {"123", 123ull * 10000000000ull},  // shorter than 11 characters
      {"0000000001", 10000000000ull},
      {"000000000142", 10000000042ull},
      {"4294967297         5", 1ull * 10000000000ull + 5},  // each part wraps in 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // An exact-size copy, so a read past the terminator is caught by the sanitizers.
    size_t n = std::strlen(c.text) + 1;
    std::unique_ptr<char[]> exact(new char[n]);
    std::memcpy(exact.get(), c.text, n);
    EXPECT_EQ(BAL_PRKeyStringToNumber(exact.get()), c.key);
  }
  char out[9] = {};
  // The digits come out lowest nibble first and in lower case, so the text is the usual hex form
  // read backwards.
  BAL_PRKeyNumberToString(0x1234ABCD, out);
  EXPECT_STREQ(out, "dcba4321");
}

TEST(BalHctlTest, FourFieldsSeparatedByColons) {
  struct Case {
    const char* text;
    MPI_RESULT_E result;
    uint32_t host, channel, target;
    uint64_t lun;
  };
  // Fields not given stay 0, but a fifth field or an empty text is an error. The LUN passes
  // through a signed 32-bit number: 4294967295 becomes -1 and widens to 64 one bits.
  const Case cases[] = {
      {"3:0:1:5", MPI_RET_OK, 3, 0, 1, 5},
      {"3:0", MPI_RET_OK, 3, 0, 0, 0},
      {"[12:x3:4 :99]", MPI_RET_OK, 12, 3, 4, 99},  // other characters are skipped
      {"1:2:3:4294967295", MPI_RET_OK, 1, 2, 3, 0xFFFFFFFFFFFFFFFFull},  // widened with sign
      {"1:2:3:4:5", MPI_RET_FAIL, 0, 0, 0, 0},
      {"", MPI_RET_FAIL, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Because these start at 0 and must still read 0 after a failure, "1:2:3:4:5" may not leave
    // its first fields behind.
    uint32_t h = 0, ch = 0, t = 0;
    uint64_t l = 0;
    ASSERT_EQ(BAL_ConvertHctlToDigital(c.text, &h, &ch, &t, &l), c.result);
    EXPECT_EQ(h, c.host);
    EXPECT_EQ(ch, c.channel);
    EXPECT_EQ(t, c.target);
    EXPECT_EQ(l, c.lun);
  }
}

TEST(BalVectorTest, HolesAreFilledFromTheBack) {
  int a = 1, b = 2, c = 3, d = 4;
  struct Case {
    std::vector<void*> in;
    std::vector<void*> out;
  };
  // Each hole from the front takes the last remaining pointer. In the fourth row hole 0 gets d and
  // hole 2 gets c, giving d, a, c, b. The original order is therefore not kept, and a caller must
  // not rely on it.
  const Case cases[] = {
      {{&a, nullptr, &b, nullptr, &c}, {&a, &c, &b, nullptr, nullptr}},
      {{&a, &b, &c}, {&a, &b, &c}},
      {{nullptr, nullptr}, {nullptr, nullptr}},
      {{nullptr, &a, nullptr, &b, &c, &d}, {&d, &a, &c, &b, nullptr, nullptr}},
  };
  for (const Case& cs : cases) {
    std::vector<void*> v = cs.in;
    int32_t count = -1;
    BAL_VectorHoleRemove(v.data(), static_cast<int32_t>(v.size()), &count);
    EXPECT_EQ(v, cs.out);
    int32_t nonEmpty = 0;
    for (void* p : cs.in) nonEmpty += (p != nullptr);
    // The count is the number of pointers kept, so the entries from that index on are null.
    EXPECT_EQ(count, nonEmpty);
  }
}

TEST(BalTimeHelperTest, RoundUpAndMinimum) {
  MPI_TIME_T t{5, 0};
  EXPECT_EQ(BAL_GetRoundUpTime(&t), 5u);
  t.ullMicroSeconds = 1;
  // Any started second counts in full: 5 s and 1 microsecond gives 6.
  EXPECT_EQ(BAL_GetRoundUpTime(&t), 6u);
  // The two arguments are not interchangeable. A 0 in the first means no value yet and yields the
  // second, while a 0 in the second is taken as the smallest time.
  EXPECT_EQ(BAL_GetMinTime(0, 7), 7u);
  EXPECT_EQ(BAL_GetMinTime(5, 0), 0u);
  EXPECT_EQ(BAL_GetMinTime(5, 7), 5u);
  EXPECT_EQ(BAL_GetMinTime(9, 7), 7u);
}

}  // namespace
