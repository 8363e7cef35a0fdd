// UTF-8 well-formedness and the shown form of an argument, for the upgrade tool.
#include "utf8_text.h"

#include <cstdio>

namespace utf8text {

// The lead byte fixes the sequence length and the range of the second byte. On failure *at is the
// offset of that lead byte, even when a later byte is the bad one; on success it is left unset. An
// empty string is valid.
bool Valid(const std::string &s, size_t *at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        size_t len = 0;
        unsigned char lo = 0x80;  // the range of the second byte
        unsigned char hi = 0xBF;
        if (c < 0x80) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong form
            hi = c == 0xED ? 0x9F : 0xBF;  // no surrogate
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            // After F0, a second byte below 0x90 would encode a value under U+10000, an overlong
            // form.
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
        } else {
            *at = i;
            return false;
        }
        // Must precede the loop below, which reads up to p[i + len - 1]: "E2 82" alone gives 0 + 3
        // > 2.
        if (i + len > n) {
            *at = i;
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            const unsigned char b = p[i + k];
            const unsigned char min = k == 1 ? lo : 0x80;
            const unsigned char max = k == 1 ? hi : 0xBF;
            if (b < min || b > max) {
                *at = i;
                return false;
            }
        }
        i += len;
    }
    return true;
}

std::string Shown(const std::string &s)
{
    std::string out;
    for (const char ch : s) {
        // Unsigned, so that byte 0xC3 prints as \xc3 and is not sign-extended where char is
        // signed.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            // Backslash, x, two digits and the terminator.
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace utf8text
