// The escape of a caller's text for a log line (see vx_escape.h for the table).
#include "vx_escape.h"

#include <string.h>

namespace {

// The letter of a byte that has a short escape, or 0.
char ShortEscape(unsigned char c)
{
    switch (c) {
        // The backslash is escaped too, so a text holding a backslash and an n stays distinct from
        // a real newline.
        case '\\':
            return '\\';
        case '\a':
            return 'a';
        case '\f':
            return 'f';
        case '\n':
            return 'n';
        case '\r':
            return 'r';
        case '\t':
            return 't';
        case '\v':
            return 'v';
        case 0x1b:
            return 'e';
        default:
            return 0;
    }
}

}  // namespace

size_t VX_EscapeText(char *out, size_t outSize, const char *text, size_t textLen)
{
    if (out == nullptr || outSize == 0) {
        return 0;
    }
    if (text == nullptr) {
        text = "(null)";
        textLen = VX_ESCAPE_TO_NUL;
    }
    size_t used = 0;
    // The length is tested before the byte is read, so a text without a NUL is not read past
    // textLen.
    for (size_t i = 0; i < textLen && text[i] != '\0'; ++i) {
        // Unsigned, because a plain char may be negative from 0x80 up and would spoil the shifts
        // below.
        const auto c = static_cast<unsigned char>(text[i]);
        char piece[4];
        size_t len = 0;
        if (const char letter = ShortEscape(c); letter != 0) {
            piece[len++] = '\\';
            piece[len++] = letter;
        } else if (c >= 0x20 && c <= 0x7e) {
            piece[len++] = static_cast<char>(c);
        } else {
            piece[len++] = '\\';
            // Always three octal digits, so a digit that follows cannot be taken for part of the
            // escape: 0xe9 gives 3, 5, 1.
            piece[len++] = static_cast<char>('0' + (c >> 6));
            piece[len++] = static_cast<char>('0' + ((c >> 3) & 7));
            piece[len++] = static_cast<char>('0' + (c & 7));
        }
        // Keeps room for the NUL and never splits an escape. With outSize 4, "ab" and a newline
        // need 2 + 2 bytes, so the result is "ab" and 2 is returned.
        if (used + len >= outSize) {
            break;
        }
        memcpy(out + used, piece, len);
        used += len;
    }
    out[used] = '\0';
    return used;
}

VX_ESCAPED_T VX_Escaped(const char *text, size_t textLen)
{
    VX_ESCAPED_T escaped;
    (void)VX_EscapeText(escaped.acText, sizeof(escaped.acText), text, textLen);
    return escaped;
}
