// The TwinSite split size as a text with its unit.
#include "mpcli_split_size.h"

#include "uil_util.h"
#include "util_bounded.h"

namespace {

constexpr uint64_t kSectorBytes = 512;
constexpr uint64_t kUnitStep = 1024;
constexpr const char *kUnits[] = {"Byte", "KB", "MB", "GB"};
constexpr uint32_t kLastUnit = 3;
// Checked before any write, so a buffer of fewer than 15 bytes is refused and left untouched.
constexpr uint32_t kMinBuffer = 15;

}  // namespace

bool MPCLI_FormatSplitSize(uint32_t sectors, char *out, uint32_t size)
{
    if (out == nullptr || size < kMinBuffer) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "The input parameter is invalid");
        return false;
    }
    out[0] = '\0';
    uint64_t value = (uint64_t)sectors * kSectorBytes;
    uint32_t unit = 0;
    // Dividing only while the remainder is 0 keeps the text exact: 2048 sectors give 1048576 bytes
    // and "1MB", 3 sectors stay "1536Byte". Zero is tested apart, since it divides evenly at every
    // step and would end as "0GB".
    while (value != 0 && value % kUnitStep == 0 && unit < kLastUnit) {
        value /= kUnitStep;
        ++unit;
    }
    if (snprintf_s(out, size, size - 1, "%llu%s", (unsigned long long)value, kUnits[unit]) == -1) {
        out[0] = '\0';
        UIL_LOG_CONDITION("iErrno == -1");
        return false;
    }
    return true;
}
