// General utilities: allocation, number and switch-word conversions, times, the user id, text
// checks, masking and the vendor driver's display name.
#include "uil_util.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "uil_trace_log.h"
#include "util_bounded.h"

namespace {

// Holds small independent helpers that share no changing state: zeroed allocation, conversions
// between numbers, switch words and text, clock readings, and checks and copies of bounded text.
// Most of them refuse a NULL or too small buffer before writing. Several work on fixed-width
// fields, where the width given by the caller, not a NUL, sets the end.
const char *const g_uilByteUnits[] = {"Byte", "KB", "MB", "GB"};
const char g_uilUnsafeChars[] = "<>:\"\\|?*;&$`\n!";

}  // namespace

void *UIL_ZMalloc(int32_t size)
{
    // The size is signed, so a negative result of a caller's arithmetic is refused here and not
    // turned into a huge request.
    if (size <= 0 || size > UIL_ZMALLOC_MAX) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return nullptr;
    }
    void *block = malloc(static_cast<size_t>(size));
    if (block == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Malloc fail");
        return nullptr;
    }
    if (memset_s(block, static_cast<size_t>(size), 0, static_cast<size_t>(size)) != EOK) {
        free(block);
        UIL_LOG_CONDITION("iErrno != EOK");
        return nullptr;
    }
    return block;
}

// Writes the digits from the lowest up and then reverses them. With radix 10, -42 is first stored
// as "-24" and becomes "-42", which needs a buffer of 4.
char *UIL_itoa(int32_t value, char *buf, int32_t radix, int32_t len)
{
    if (buf == nullptr || radix < 2 || radix > 36) {
        return nullptr;
    }
    if (len <= 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s\n", "The buffer length is too small,itoa failed.");
        return nullptr;
    }
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    int32_t i = 0;
    uint32_t magnitude = static_cast<uint32_t>(value);
    // In any other radix a negative value is shown as its 32-bit pattern: -1 in radix 16 gives
    // FFFFFFFF.
    if (radix == 10 && value < 0) {
        buf[i++] = '-';
        // Negating in unsigned arithmetic also works for -2147483648, whose positive counterpart
        // does not fit a signed 32-bit number.
        magnitude = 0u - magnitude;
    }
    const int32_t first = i;
    // The test comes after the first pass so that 0 still yields one digit.
    do {
        if (i >= len) {
            UIL_LOG(KLS_LOG_ERROR, "%s {i=%d} {strlen=%d}",
                    "The buffer length is too small,itoa failed.", i, len);
            buf[0] = '\0';
            return nullptr;
        }
        buf[i++] = digits[magnitude % static_cast<uint32_t>(radix)];
        magnitude /= static_cast<uint32_t>(radix);
    } while (magnitude != 0);
    // The digits may have filled the buffer exactly, leaving no room for the NUL.
    if (i >= len) {
        UIL_LOG(KLS_LOG_ERROR, "%s {i=%d} {strlen=%d}", "The buffer length is too small,itoa failed.",
                i, len);
        buf[0] = '\0';
        return nullptr;
    }
    buf[i] = '\0';
    // Starts behind the sign, so that only the digits change places.
    for (int32_t lo = first, hi = i - 1; lo < hi; ++lo, --hi) {
        const char c = buf[lo];
        buf[lo] = buf[hi];
        buf[hi] = c;
    }
    return buf;
}

namespace {

// The match is exact and case-sensitive. On any other word the flag keeps its former value, so
// callers must test the result before using it.
bool ConvertWordToBool(const char *text, uint8_t *flag, const char *one, const char *zero)
{
    if (text == nullptr || flag == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "The input parameter is null");
        return false;
    }
    if (strcmp(text, one) == 0) {
        *flag = 1;
        return true;
    }
    if (strcmp(text, zero) == 0) {
        *flag = 0;
        return true;
    }
    UIL_LOG(KLS_LOG_ERROR, "%s.", "The input parameter is invalid");
    return false;
}

}  // namespace

bool UIL_ConvertStrToBool(const char *text, uint8_t *flag)
{
    return ConvertWordToBool(text, flag, "on", "off");
}

bool UIL_ConvertStateStrToBool(const char *text, uint8_t *flag)
{
    return ConvertWordToBool(text, flag, "enable", "disable");
}

bool UIL_ConvertBoolToStr(uint8_t flag, char *buf, uint32_t len)
{
    // Four characters hold "off" and its NUL, the longer of the two words.
    if (buf == nullptr || len < 4) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "The input parameter is invalid");
        return false;
    }
    if (memset_s(buf, len, 0, len) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return false;
    }
    const char *word = flag != 0 ? "on" : "off";
    if (memcpy_s(buf, len, word, strlen(word)) != EOK) {
        buf[0] = '\0';
        UIL_LOG_CONDITION("iErrno != EOK");
        return false;
    }
    return true;
}

// Moves up a unit only while the division leaves no remainder, so no digits are lost: 1048576
// gives "1MB", 2048 gives "2KB", but 1536 stays "1536Byte".
bool UIL_ConvertByteToManual(uint64_t bytes, char *buf, uint32_t len)
{
    // Fifteen characters hold the largest 32-bit count, 10 digits, with "Byte" and the NUL.
    if (buf == nullptr || len < 15) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "The input parameter is invalid");
        return false;
    }
    if (memset_s(buf, len, 0, len) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return false;
    }
    /* GB is the largest unit: a count of more than 1024 GB stays in GB rather than running off
     * the unit table. */
    constexpr uint32_t kLastUnit = sizeof(g_uilByteUnits) / sizeof(g_uilByteUnits[0]) - 1;
    uint64_t remainder = bytes % 1024u;
    uint64_t quotient = bytes / 1024u;
    uint32_t unit = 0;
    while (quotient != 0 && remainder == 0 && unit < kLastUnit) {
        remainder = quotient % 1024u;
        quotient /= 1024u;
        ++unit;
    }
    // The last division split the count, so it is joined again here: 2048 GB ends as quotient 2
    // and remainder 0, and 2 * 1024 + 0 is printed.
    if (snprintf_s(buf, len, len - 1, "%llu%s", static_cast<unsigned long long>(quotient * 1024u + remainder),
                   g_uilByteUnits[unit]) == -1) {
        buf[0] = '\0';
        UIL_LOG_CONDITION("iErrno == -1");
        return false;
    }
    return true;
}

int64_t UIL_GetCurrentTime(void)
{
    return static_cast<int64_t>(time(nullptr));
}

MPI_RESULT_E UIL_GetDayTime(uint64_t *value)
{
    struct timeval now;
    if (memset_s(&now, sizeof(now), 0, sizeof(now)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    if (value == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "The input parameter is invalid");
        return MPI_RET_FAIL;
    }
    (void)gettimeofday(&now, nullptr);
    /* In 64 bits: the value counts microseconds since the epoch and must not wrap. */
    *value = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
    return MPI_RET_OK;
}

void UIL_GetUserIdStr(char *buf, int32_t len)
{
    if (buf == nullptr || len <= 0) {
        return;
    }
    if (snprintf_s(buf, static_cast<size_t>(len), static_cast<size_t>(len) - 1, "%d",
                   static_cast<int>(UIL_GetRealUid())) == -1) {
        UIL_LOG_CONDITION("iErrno == -1");
    }
}

// Closes up the gaps left by NUL bytes inside a field and fills the end with NULs: "A", NUL, "B",
// NUL becomes "AB" and two NULs. A field without any NUL stays as it is and is not terminated.
void UIL_StrEraseZero(char *field, uint32_t width)
{
    if (field == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "The parameter is invalid. It's NULL");
        return;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < width; ++i) {
        if (field[i] != '\0') {
            field[kept++] = field[i];
        }
    }
    for (uint32_t i = kept; i < width; ++i) {
        field[i] = '\0';
    }
}

void UIL_NormalizeArraySN(char *sn, uint32_t width)
{
    (void)sn;
    (void)width;
}

void UIL_NormalizeAlarmArraySN(char *sn, uint32_t width)
{
    (void)sn;
    (void)width;
}

// A NULL array counts as an empty one, so nothing is found in it.
int32_t UIL_IsValueInArray(int32_t value, const int32_t *array, uint32_t count)
{
    if (array == nullptr) {
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (array[i] == value) {
            return 1;
        }
    }
    return 0;
}

bool UIL_IsSafeString(const char *text, uint32_t count)
{
    if (text == nullptr) {
        return false;
    }
    // The NUL test must come before strchr, which would also find the NUL that ends the character
    // list and so reject every short text. An empty text passes.
    for (uint32_t i = 0; i < count && text[i] != '\0'; ++i) {
        if (strchr(g_uilUnsafeChars, text[i]) != nullptr) {
            return false;
        }
    }
    return true;
}

void UIL_CopyStrWithMask(char *buf, uint32_t len, const char *text, int32_t mode)
{
    if (buf == nullptr || text == nullptr || len == 0) {
        return;
    }
    if (memset_s(buf, len, 0, len) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return;
    }
    const size_t textLen = strlen(text);
    // A text that does not fit with its NUL is left out whole, not cut, and the buffer stays
    // empty.
    if (textLen >= len) {
        return;
    }
    if (strcpy_s(buf, len, text) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return;
    }
    if (mode != UIL_MASK_MODE_SECURE) {
        return;
    }
    // An empty text is shown as "*", provided there is room for the NUL behind it.
    if (textLen == 0) {
        if (len > 1) {
            buf[0] = '*';
        }
        return;
    }
    // Up to 4 characters hide one, longer texts a fifth rounded down: 9 characters hide 1, 10 hide
    // 2. The length of the text stays visible.
    const size_t hidden = textLen <= 4 ? 1 : textLen / 5;
    for (size_t i = 0; i < hidden; ++i) {
        buf[i] = '*';
    }
}

void UIL_TransVendorDriverNamePrint(const char *name, char *out, uint32_t width)
{
    /* The same field as name and output is already what it should show. */
    if (name == nullptr || out == nullptr || width == 0 || name == out) {
        return;
    }
    const char *text = strcmp(name, UIL_DEFAULT_DRIVER_NAME) == 0 ? UIL_DEFAULT_DRIVER_DISPLAY
                                                                  : name;
    // The caller's name may fill its field without a NUL, so its length is counted only up to the
    // width; the constant display text is always terminated.
    const size_t count = text == name ? strnlen(name, width) : strlen(text);
    if (memcpy_s(out, width, text, count) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return;
    }
    // A text that fills the width exactly gets no NUL, so readers of the output must stop at the
    // width.
    if (count < width) {
        out[count] = '\0';
    }
}
