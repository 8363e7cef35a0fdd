// Data buffers of the driver's own commands: a chain of nodes, each holding buffers of at most
// 16 KiB taken without sleeping.
#ifndef BAL_SGL_H
#define BAL_SGL_H

#include <cstddef>
#include <cstdint>

#include "mpi_base.h"

constexpr uint32_t BAL_SGL_BUFFER_MAX = 16384;

struct BAL_SGL_ENTRY_T {
    void *pBuffer;
    uint32_t uiLength;
};

// A node holds one entry; a node with more entries is allocated with room for them behind it
// (BAL_CmdSglNodeSize) and reaches them through BAL_SglEntry.
struct BAL_CMD_SGL_T {
    BAL_CMD_SGL_T *pstNext;
    uint32_t uiTotalLen;
    uint8_t ucEntryCount;
    BAL_SGL_ENTRY_T astEntry[1];
};

constexpr size_t BAL_CmdSglNodeSize(uint32_t uiEntries)
{
    return offsetof(BAL_CMD_SGL_T, astEntry) +
           (uiEntries > 0 ? uiEntries : 1) * sizeof(BAL_SGL_ENTRY_T);
}

inline BAL_SGL_ENTRY_T *BAL_SglEntry(BAL_CMD_SGL_T *pstSgl, uint32_t uiIndex)
{
    return reinterpret_cast<BAL_SGL_ENTRY_T *>(reinterpret_cast<uint8_t *>(pstSgl) +
                                               offsetof(BAL_CMD_SGL_T, astEntry) +
                                               uiIndex * sizeof(BAL_SGL_ENTRY_T));
}

MPI_RESULT_E BAL_CmdSglBufferAlloc(BAL_CMD_SGL_T *pstSgl, uint32_t uiLength);
void BAL_CmdSglBufferFree(BAL_CMD_SGL_T *pstSgl);
MPI_RESULT_E BAL_CmdSglAlloc(BAL_CMD_SGL_T *pstSgl, uint32_t uiLength);
void BAL_CmdSglFree(BAL_CMD_SGL_T *pstSgl);
MPI_RESULT_E BAL_SetupSglBuffer(BAL_CMD_SGL_T *pstSgl, uint32_t uiEntry, void *pBuffer,
                                uint32_t uiLength);
MPI_RESULT_E BAL_SglToFlatCopy(BAL_CMD_SGL_T *pstSgl, void *pFlat, uint32_t uiFlatLen);
MPI_RESULT_E BAL_FlatToSglCopy(const void *pFlat, BAL_CMD_SGL_T *pstSgl, uint32_t uiLength);
void BAL_ZeroSgl(BAL_CMD_SGL_T *pstSgl);

#endif
