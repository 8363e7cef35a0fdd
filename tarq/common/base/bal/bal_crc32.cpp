// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78) over a 64-bit number taken most
// significant byte first, with initial value 0 and no final inversion.
#include "bal_digest.h"

namespace {

constexpr uint32_t BAL_CRC32C_POLY = 0x82F63B78;
constexpr uint32_t BAL_CRC_MAX_BYTES = 8;

constexpr std::array<uint32_t, 256> BAL_MakeCrcTable()
{
    std::array<uint32_t, 256> astTable{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t uiCrc = i;
        for (int iBit = 0; iBit < 8; ++iBit) {
            uiCrc = (uiCrc & 1) ? (uiCrc >> 1) ^ BAL_CRC32C_POLY : uiCrc >> 1;
        }
        astTable[i] = uiCrc;
    }
    return astTable;
}

static_assert(BAL_MakeCrcTable()[1] == 0xF26B8303, "CRC-32C table");

}  // namespace

const std::array<uint32_t, 256> g_crcList = BAL_MakeCrcTable();

uint32_t BAL_CRC32(uint64_t ullValue, uint32_t uiLength)
{
    // The value has eight bytes; a longer length must not run past them.
    uint32_t uiBytes = uiLength < BAL_CRC_MAX_BYTES ? uiLength : BAL_CRC_MAX_BYTES;
    uint32_t uiCrc = 0;
    for (uint32_t i = 0; i < uiBytes; ++i) {
        uint8_t ucByte = static_cast<uint8_t>(ullValue >> (8 * (BAL_CRC_MAX_BYTES - 1 - i)));
        uiCrc = g_crcList[(ucByte ^ uiCrc) & 0xFF] ^ (uiCrc >> 8);
    }
    return uiCrc;
}
