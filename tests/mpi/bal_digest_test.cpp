// MD5 against RFC 1321, identifier text, CRC-32C over big-endian values, byte order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bal_digest.h"

namespace {

// Compares the digest, identifier and byte-order helpers with known values, and the CRC table with
// a slow bitwise calculation. An MD5 run is always Starts, then any number of Update calls, then
// Finish, with the running state kept in the context. Md5Hex cuts its text into pieces of the
// given size, which must not be 0 or the loop would not end. For an empty text it makes no Update
// call at all.
std::string Md5Hex(const std::string& text, size_t chunk) {
  BAL_MD5_CONTEXT_T ctx;
  BAL_MD5Starts(&ctx);
  for (size_t at = 0; at < text.size(); at += chunk) {
    size_t n = std::min(chunk, text.size() - at);
    BAL_MD5Update(&ctx, reinterpret_cast<const uint8_t*>(text.data()) + at,
                  static_cast<uint32_t>(n));
  }
  uint8_t digest[16];
  BAL_MD5Finish(&ctx, digest);
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

TEST(BalMd5Test, Rfc1321Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Pieces of 1 and 7 bytes make the context carry partial blocks from call to call, 64 is exactly
  // one MD5 block, and 1000 passes the whole text at once. The 62-character text leaves no room
  // for the length in its block, so padding spills into a second one.
  for (const auto& [text, digest] : vectors) {
    SCOPED_TRACE(text);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}}) {
      EXPECT_EQ(Md5Hex(text, chunk), digest) << "chunk " << chunk;
    }
  }
  EXPECT_EQ(g_md5Padding[0], 0x80);
  EXPECT_EQ(g_md5Padding[63], 0);
}

TEST(BalUuidTest, LowerCaseWithDashesInStoredOrder) {
  const uint8_t id[16] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71,
                          0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9};
  char text[BAL_UUID_TEXT_SIZE];
  BAL_UUIDToString(id, text);
  EXPECT_STREQ(text, "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
  char shortText[9];
  std::memset(shortText, 'x', sizeof(shortText));
  // Nine bytes hold eight digits and the terminator, so the text is cut there and still properly
  // ended.
  BAL_UUIDBinaryToString(id, shortText, sizeof(shortText));
  EXPECT_STREQ(shortText, "0a1b2c3d");
  char untouched[4] = "abc";
  // A null identifier leaves the output as it was, so the caller's old text survives.
  BAL_UUIDBinaryToString(nullptr, untouched, sizeof(untouched));
  EXPECT_STREQ(untouched, "abc");
}

// Bit by bit, straight from the polynomial: an independent check of the table and the order.
uint32_t ReferenceCrc(uint64_t value, uint32_t len) {
  // Starts at 0 and is not inverted at the end, unlike the common form of CRC-32C. This is why
  // eight zero bytes give 0.
  uint32_t crc = 0;
  for (uint32_t i = 0; i < len; ++i) {
    // Takes bytes from the most significant end: length 2 of 0x0102030405060708 covers 01 and 02,
    // not 07 and 08.
    crc ^= static_cast<uint8_t>(value >> (8 * (7 - i)));
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return crc;
}

TEST(BalCrcTest, Crc32cOfBigEndianBytes) {
  EXPECT_EQ(g_crcList[1], 0xF26B8303u);
  // Index 128 has only bit 7 set: seven shifts bring it down to 1, and the eighth leaves the
  // polynomial itself.
  EXPECT_EQ(g_crcList[128], 0x82F63B78u);
  EXPECT_EQ(BAL_CRC32(0, 8), 0u);
  // Leading zero bytes keep the CRC at 0, so the last byte alone picks table entry 1.
  EXPECT_EQ(BAL_CRC32(1, 8), 0xF26B8303u);  // seven zero bytes, then 0x01
  const uint64_t values[] = {0x0102030405060708ull, 0xFFFFFFFFFFFFFFFFull, 0x123456789ABCDEF0ull,
                             42ull << 7};
  for (uint64_t v : values) {
    for (uint32_t len = 0; len <= 8; ++len) {
      EXPECT_EQ(BAL_CRC32(v, len), ReferenceCrc(v, len)) << std::hex << v << " len " << len;
    }
    // The value has eight bytes: a longer length reads no further.
    EXPECT_EQ(BAL_CRC32(v, 9), BAL_CRC32(v, 8));
    EXPECT_EQ(BAL_CRC32(v, 0xFFFFFFFF), BAL_CRC32(v, 8));
  }
}

TEST(BalByteOrderTest, BigEndianBuffersAndSwaps) {
  const uint8_t bytes[9] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  uint64_t out = 77;
  EXPECT_EQ(BAL_BigEndianBufferToUint64(bytes, 2, &out), 1u);
  EXPECT_EQ(out, 0x0102u);
  EXPECT_EQ(BAL_BigEndianBufferToUint64(bytes, 8, &out), 1u);
  EXPECT_EQ(out, 0x0102030405060708ull);
  out = 77;
  EXPECT_EQ(BAL_BigEndianBufferToUint64(bytes, 0, &out), 0u);
  EXPECT_EQ(BAL_BigEndianBufferToUint64(bytes, 9, &out), 0u);
  EXPECT_EQ(BAL_BigEndianBufferToUint64(nullptr, 2, &out), 0u);
  // Lengths outside 1 to 8 and a null buffer are refused without touching the output, so it still
  // holds 77.
  EXPECT_EQ(out, 77u);
  // The expected values are the bytes reversed, as on a little-endian host.
  EXPECT_EQ(BAL_HostToNetL(0x11223344), 0x44332211u);
  EXPECT_EQ(BAL_CpuToBe64(0x1122334455667788ull), 0x8877665544332211ull);
}

}  // namespace
