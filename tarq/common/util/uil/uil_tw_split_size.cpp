// The TwinSite split size as the user types it (digits and an optional unit letter) turned into
// a count of 512-byte sectors.
#include <cctype>
#include <cstdint>
#include <cstring>

#include "uil_aggre_query.h"
#include "vx_escape.h"

namespace {

constexpr uint32_t kMaxDigits = 10;
constexpr uint64_t kMaxBytes = 1073741824ull;
constexpr uint32_t kSectorShift = 9;

// One accepted unit; largest is counted in that unit, not in bytes, so largest times multiplier is
// 1073741824 in every row.
struct SplitUnit {
    char letter;
    uint64_t multiplier;
    uint64_t largest;
};

const SplitUnit g_uilSplitUnits[] = {
    {'B', 1, kMaxBytes},
    {'K', 1024, kMaxBytes / 1024},
    {'M', 1048576, kMaxBytes / 1048576},
    {'G', 1073741824, 1},
};

const SplitUnit *UnitOf(char c)
{
    // Case is folded here, so "64k" and "64K" match the same row; the cast keeps a negative char
    // out of toupper, where it would be undefined.
    for (const SplitUnit &u : g_uilSplitUnits) {
        if (toupper(static_cast<unsigned char>(c)) == u.letter) {
            return &u;
        }
    }
    return nullptr;
}

}  // namespace

// Rewrites text in place as a decimal sector count and returns 1, or returns 0 after logging.
// "64K" gives 64 * 1024 = 65536 bytes, shifted right by 9 to "128".
int32_t INTF_UIL_TranseSpliteSize(char *text, uint32_t size)
{
    const size_t len = text != nullptr && size > 0 ? strnlen(text, size) : 0;
    // strnlen yields size when no terminator lies within the buffer, so unterminated text is
    // refused along with empty or null text.
    if (len == 0 || len >= size) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "input length to short");
        return 0;
    }
    const char last = text[len - 1];
    uint64_t multiplier = 1;
    uint64_t largest = kMaxBytes;
    size_t digits = len;
    if (const SplitUnit *unit = UnitOf(last)) {
        multiplier = unit->multiplier;
        largest = unit->largest;
        // The caller's buffer loses its unit letter here, and a later refusal does not put it
        // back.
        text[len - 1] = '\0';
        digits = len - 1;
    } else if (!isdigit(static_cast<unsigned char>(last))) {
        UIL_LOG(KLS_LOG_ERROR, "input illegal:%s.", VX_ESCL(&last, 1));
        return 0;
    }
    if (digits == 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "only input unit");
        return 0;
    }
    for (size_t i = 0; i < digits; ++i) {
        if (!isdigit(static_cast<unsigned char>(text[i]))) {
            UIL_LOG(KLS_LOG_ERROR, "input is not digit:%s.", VX_ESCL(&text[i], 1));
            return 0;
        }
    }
    // Leading zeros count towards this limit.
    if (digits > kMaxDigits) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "input is to long");
        return 0;
    }
    /* Ten digits need 64 bits: a number past 32 bits is too large, never wrapped to a small one. */
    uint64_t number = 0;
    for (size_t i = 0; i < digits; ++i) {
        number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    // Checked before multiplying, so the product stays within 1073741824 bytes and the sector
    // count within 2097152, which fits int32_t.
    if (number > largest) {
        UIL_LOG(KLS_LOG_ERROR, "input is to large,input=%llu, Max=%llu",
                static_cast<unsigned long long>(number), static_cast<unsigned long long>(largest));
        return 0;
    }
    if ((number & (number - 1)) != 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "input must be power of 2");
        return 0;
    }
    const auto sectors = static_cast<int32_t>((number * multiplier) >> kSectorShift);
    const auto room = static_cast<int32_t>(size > INT32_MAX ? INT32_MAX : size);
    // The result can be longer than the input: "1G" becomes "2097152", which needs 8 bytes.
    if (UIL_itoa(sectors, text, 10, room) == nullptr) {
        UIL_LOG_CONDITION("(NULL == pcRet)");
        return 0;
    }
    return 1;
}
