// Persistent-reservation keys between their 20-character text and their number.
#include "bal_convert.h"
#include "mpi_thread.h"

namespace {

constexpr uint32_t BAL_PRKEY_PART_CHARS = 10;
constexpr uint64_t BAL_PRKEY_PART_SCALE = 10000000000ull;
constexpr char BAL_HEX_LOWER[] = "0123456789abcdef";

// Copies at most BAL_PRKEY_PART_CHARS characters, stopping at the terminator; returns the
// characters consumed.
uint32_t BAL_PRKeyTakePart(const char *pcFrom, char *pcPart)
{
    uint32_t i = 0;
    for (; i < BAL_PRKEY_PART_CHARS && pcFrom[i] != '\0'; ++i) {
        pcPart[i] = pcFrom[i];
    }
    pcPart[i] = '\0';
    return i;
}

}  // namespace

// Characters 1 to 10 and 11 to 20 are two decimal numbers kept in 32 bits each. The text is
// read only up to its terminator, so a short key never reads past its end.
uint64_t BAL_PRKeyStringToNumber(const char *pcKey)
{
    if (pcKey == nullptr) {
        return 0;
    }
    char acFirst[BAL_PRKEY_PART_CHARS + 1];
    char acSecond[BAL_PRKEY_PART_CHARS + 1] = {};
    uint32_t uiTaken = BAL_PRKeyTakePart(pcKey, acFirst);
    if (uiTaken == BAL_PRKEY_PART_CHARS) {
        (void)BAL_PRKeyTakePart(pcKey + uiTaken, acSecond);
    }
    uint64_t ullFirst = static_cast<uint32_t>(MPI_atoi(acFirst));
    uint64_t ullSecond = static_cast<uint32_t>(MPI_atoi(acSecond));
    return ullFirst * BAL_PRKEY_PART_SCALE + ullSecond;
}

void BAL_PRKeyNumberToString(uint32_t uiValue, char *pcOut)
{
    if (pcOut == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < 8; ++i) {
        pcOut[i] = BAL_HEX_LOWER[(uiValue >> (4 * i)) & 0xF];
    }
}
