// Big-endian byte strings and byte swaps (the processor is little-endian).
#include "bal_digest.h"

// Folds big-endian bytes into a number and swaps whole words for the little-endian processor.
// Bytes 0x12 0x34 give 0x1234; swapping 0x01020304 gives 0x04030201, and a second swap restores
// it.
uint32_t BAL_BigEndianBufferToUint64(const uint8_t *pucBuffer, uint32_t uiLength,
                                     uint64_t *pullOut)
{
    if (pucBuffer == nullptr || pullOut == nullptr || uiLength == 0 || uiLength > 8) {
        return 0;
    }
    uint64_t ullValue = 0;
    for (uint32_t i = 0; i < uiLength; ++i) {
        ullValue = (ullValue << 8) | pucBuffer[i];
    }
    *pullOut = ullValue;
    return 1;
}

uint32_t BAL_HostToNetL(uint32_t uiValue)
{
    return __builtin_bswap32(uiValue);
}

uint64_t BAL_CpuToBe64(uint64_t ullValue)
{
    return __builtin_bswap64(ullValue);
}
