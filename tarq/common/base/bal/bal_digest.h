// MD5 digest, text form of 16-byte identifiers, CRC-32C over a 64-bit number and byte order.
#ifndef BAL_DIGEST_H
#define BAL_DIGEST_H

#include <array>
#include <cstdint>

#include "mpi_base.h"

struct BAL_MD5_CONTEXT_T {
    uint32_t auiTotal[2];  // bytes processed: low word, high word
    uint32_t auiState[4];
    uint8_t aucBuffer[64];
};

extern const uint8_t g_md5Padding[64];
extern const std::array<uint32_t, 256> g_crcList;

MPI_RESULT_E INTF_BAL_Init();
void INTF_BAL_Fini();

void BAL_MD5Starts(BAL_MD5_CONTEXT_T *pstCtx);
void BAL_MD5Update(BAL_MD5_CONTEXT_T *pstCtx, const uint8_t *pucInput, uint32_t uiLength);
void BAL_MD5Finish(BAL_MD5_CONTEXT_T *pstCtx, uint8_t aucDigest[16]);
void BAL_Md5Process(BAL_MD5_CONTEXT_T *pstCtx, const uint8_t aucBlock[64]);

constexpr uint32_t BAL_UUID_LEN = 16;
constexpr uint32_t BAL_UUID_TEXT_SIZE = 37;
void BAL_UUIDToString(const uint8_t *pucUuid, char *pcText);
void BAL_UUIDBinaryToString(const uint8_t *pucUuid, char *pcText, uint32_t uiSize);

// CRC-32C of the first uiLength bytes (at most 8) of ullValue in big-endian order, initial
// value 0 and no final inversion.
uint32_t BAL_CRC32(uint64_t ullValue, uint32_t uiLength);

// 1 and *pullOut set for a length of 1 to 8; 0 otherwise, *pullOut unchanged.
uint32_t BAL_BigEndianBufferToUint64(const uint8_t *pucBuffer, uint32_t uiLength,
                                     uint64_t *pullOut);
uint32_t BAL_HostToNetL(uint32_t uiValue);
uint64_t BAL_CpuToBe64(uint64_t ullValue);

#endif
