// Text helpers of the device programs: splitting attribute texts, character-class tests,
// trailing-blank trimming and bytes as hexadecimal text. None writes a log line.
#include "util_dev_attr.h"

#include <string.h>

#include "util_bounded.h"

char *UTIL_StrSplitBySeparator(char **cursor, const char *sep)
{
    if (cursor == nullptr || sep == nullptr) {
        return nullptr;
    }
    char *text = *cursor;
    if (text == nullptr) {
        return nullptr;
    }
    const size_t textLen = strlen(text);
    const size_t sepLen = strlen(sep);
    if (sepLen == 0 || sepLen > textLen) {
        *cursor = nullptr;
        return text;
    }
    for (size_t pos = 0; pos + sepLen <= textLen; ++pos) {
        if (memcmp(text + pos, sep, sepLen) == 0) {
            (void)memset_s(text + pos, textLen - pos, 0, sepLen);
            *cursor = text + pos + sepLen;
            return text;
        }
    }
    *cursor = nullptr;
    return text;
}

bool UTIL_IsDigitString(const char *text)
{
    if (text == nullptr) {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

bool UTIL_IsHexString(const char *text)
{
    if (text == nullptr) {
        return false;
    }
    for (; *text != '\0'; ++text) {
        const char c = *text;
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

void UTIL_TrimTailSpace(char *text, int32_t size)
{
    if (text == nullptr || size <= 0) {
        return;
    }
    /* Only a text that ends within the size is trimmed; the buffer is never read past it. */
    const size_t len = strnlen(text, static_cast<size_t>(size));
    if (len >= static_cast<size_t>(size)) {
        return;
    }
    for (size_t pos = len; pos > 0 && text[pos - 1] == ' '; --pos) {
        text[pos - 1] = '\0';
    }
}

MPI_RESULT_E UTIL_BytesToHexString(const uint8_t *bytes, uint32_t count, char *buf, uint32_t size)
{
    /* Twice the count in 64 bits: a count above 2^31 must not wrap to a small length. */
    if (bytes == nullptr || buf == nullptr || 2ull * count >= size) {
        return MPI_RET_INVALID_PARAM;
    }
    for (uint32_t i = 0; i < count; ++i) {
        (void)snprintf_s(buf + 2u * i, size - 2u * i, 3, "%02x", bytes[i]);
    }
    buf[2u * count] = '\0';
    return MPI_RET_OK;
}
