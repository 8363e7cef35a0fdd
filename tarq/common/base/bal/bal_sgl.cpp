// Data buffers of the driver's own commands: allocation spread over a chain of nodes, release,
// and copies between the chain and a flat buffer.
#include <cstring>

#include "bal_sgl.h"
#include "khost/mem.h"
#include "mpi_log.h"
#include "mpi_mem.h"

// Builds, fills, clears and releases chains of buffer nodes. The first node belongs to the caller
// and is never freed here; the nodes behind it are allocated by BAL_CmdSglAlloc and freed by
// BAL_CmdSglFree. Each buffer's length is stored beside its pointer because the release call needs
// it, and an entry with a null pointer counts as empty. Nothing here takes a lock, so a caller
// that shares a chain must serialize access to it.
#define MPI_LOG_MODULE KLS_MOD_BAL
#define MPI_LOG_FILE_NO 4

namespace {

// Releases the buffers of all nodes, but only the nodes after the first. It also serves as the
// cleanup for a chain that was built only in part.
void BAL_CmdSglFreeChain(BAL_CMD_SGL_T *pstFirst)
{
    BAL_CMD_SGL_T *pstNode = pstFirst->pstNext;
    BAL_CmdSglBufferFree(pstFirst);
    while (pstNode != nullptr) {
        // The link has to be read before the node that holds it is freed.
        BAL_CMD_SGL_T *pstNext = pstNode->pstNext;
        BAL_CmdSglBufferFree(pstNode);
        (void)MPI_MemFree(pstNode, sizeof(BAL_CMD_SGL_T));
        pstNode = pstNext;
    }
    // Without this the caller's node would still point at freed memory, and a second release would
    // walk into it.
    pstFirst->pstNext = nullptr;
}

// Walks the chain entry by entry and copies up to uiLength bytes in the given direction.
void BAL_SglCopy(BAL_CMD_SGL_T *pstSgl, uint8_t *pucFlat, uint32_t uiLength, bool bToFlat)
{
    uint32_t uiDone = 0;
    for (BAL_CMD_SGL_T *pstNode = pstSgl; pstNode != nullptr && uiDone < uiLength;
         pstNode = pstNode->pstNext) {
        for (uint32_t i = 0; i < pstNode->ucEntryCount && uiDone < uiLength; ++i) {
            BAL_SGL_ENTRY_T *pstEntry = BAL_SglEntry(pstNode, i);
            // Empty entries are passed over without advancing uiDone, so they leave no gap in the
            // flat data.
            if (pstEntry->pBuffer == nullptr || pstEntry->uiLength == 0) {
                continue;
            }
            // The piece is the smaller of what is still wanted and what the entry holds: with 100
            // bytes left and an entry of 64, 64 are copied and 36 remain for the next entry.
            uint32_t uiPiece = uiLength - uiDone;
            if (uiPiece > pstEntry->uiLength) {
                uiPiece = pstEntry->uiLength;
            }
            if (bToFlat) {
                std::memcpy(pucFlat + uiDone, pstEntry->pBuffer, uiPiece);
            } else {
                std::memcpy(pstEntry->pBuffer, pucFlat + uiDone, uiPiece);
            }
            uiDone += uiPiece;
        }
    }
}

}  // namespace

// Gives one node a single zeroed buffer in entry 0. The old link and total are overwritten without
// being released, so the node must not own a chain or buffer when it comes in.
MPI_RESULT_E BAL_CmdSglBufferAlloc(BAL_CMD_SGL_T *pstSgl, uint32_t uiLength)
{
    if (uiLength > BAL_SGL_BUFFER_MAX) {
        MPI_LOG(KLS_LOG_ERROR, "Input length {%u} is bigger than the max {%d} for sgl.", uiLength,
                static_cast<int>(BAL_SGL_BUFFER_MAX));
        return MPI_RET_INVALID_PARAM;
    }
    if (pstSgl == nullptr) {
        MPI_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter sgl, it's NULL");
        return MPI_RET_INVALID_PARAM;
    }
    pstSgl->pstNext = nullptr;
    pstSgl->uiTotalLen = 0;
    // A length of 0 succeeds without a buffer and leaves the entries untouched.
    if (uiLength == 0) {
        return MPI_RET_OK;
    }
    BAL_SGL_ENTRY_T *pstEntry = BAL_SglEntry(pstSgl, 0);
    pstEntry->pBuffer = MPI_ZMemAlloc(uiLength, kh::GFP_ATOMIC);
    if (pstEntry->pBuffer == nullptr) {
        MPI_LOG(KLS_LOG_ERROR, "Allocation memory for SGL entry {%u} length {%u} fail.", 0u,
                uiLength);
        BAL_CmdSglBufferFree(pstSgl);
        return MPI_RET_NO_MEMORY;
    }
    pstEntry->uiLength = uiLength;
    pstSgl->uiTotalLen = uiLength;
    // Entry 0 now holds a buffer: a node whose count was never set still frees it later.
    if (pstSgl->ucEntryCount == 0) {
        pstSgl->ucEntryCount = 1;
    }
    return MPI_RET_OK;
}

// Releases the buffers of one node but neither the node nor its successors. Cleared entries are
// skipped, so a repeated call frees nothing twice.
void BAL_CmdSglBufferFree(BAL_CMD_SGL_T *pstSgl)
{
    if (pstSgl == nullptr) {
        MPI_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter sgl, it's NULL");
        return;
    }
    for (uint32_t i = 0; i < pstSgl->ucEntryCount; ++i) {
        BAL_SGL_ENTRY_T *pstEntry = BAL_SglEntry(pstSgl, i);
        if (pstEntry->pBuffer != nullptr && pstEntry->uiLength != 0) {
            (void)MPI_MemFree(pstEntry->pBuffer, pstEntry->uiLength);
            // Must come before uiLength is cleared, as must the release above, which is given the
            // same length.
            pstSgl->uiTotalLen -= pstEntry->uiLength;
            pstEntry->pBuffer = nullptr;
            pstEntry->uiLength = 0;
        }
    }
}

// Splits the length into pieces of at most BAL_SGL_BUFFER_MAX, one per node: 40000 bytes become
// 16384, 16384 and 7232. On failure everything built so far is released again and the caller keeps
// only its own node.
MPI_RESULT_E BAL_CmdSglAlloc(BAL_CMD_SGL_T *pstSgl, uint32_t uiLength)
{
    if (pstSgl == nullptr) {
        MPI_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter sgl, it's NULL");
        return MPI_RET_INVALID_PARAM;
    }
    uint32_t uiLeft = uiLength;
    BAL_CMD_SGL_T *pstNode = pstSgl;
    for (;;) {
        uint32_t uiPiece = uiLeft < BAL_SGL_BUFFER_MAX ? uiLeft : BAL_SGL_BUFFER_MAX;
        if (BAL_CmdSglBufferAlloc(pstNode, uiPiece) != MPI_RET_OK) {
            MPI_LOG(KLS_LOG_DEBUG, "%s.", "Allocation memory for sgl fail");
            BAL_CmdSglFreeChain(pstSgl);
            return MPI_RET_FAIL;
        }
        // Tested before another node is made, so a length of exactly 16384 ends with one node and
        // no empty one behind it.
        if (uiPiece == uiLeft) {
            return MPI_RET_OK;
        }
        auto *pstNew =
            static_cast<BAL_CMD_SGL_T *>(MPI_ZMemAlloc(sizeof(BAL_CMD_SGL_T), kh::GFP_ATOMIC));
        if (pstNew == nullptr) {
            BAL_CmdSglFreeChain(pstSgl);
            return MPI_RET_NO_MEMORY;
        }
        pstNew->ucEntryCount = 1;
        // Linked before its buffer is requested, so that BAL_CmdSglFreeChain also finds this node
        // if the next allocation fails.
        pstNode->pstNext = pstNew;
        uiLeft -= uiPiece;
        pstNode = pstNew;
    }
}

void BAL_CmdSglFree(BAL_CMD_SGL_T *pstSgl)
{
    if (pstSgl == nullptr) {
        MPI_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter sgl, it's NULL");
        return;
    }
    BAL_CmdSglFreeChain(pstSgl);
}

// Stores the pointer without copying the data. BAL_CmdSglBufferFree later hands a non-null buffer
// of non-zero length to MPI_MemFree, so pointer and length must match an allocation which that
// call can release.
MPI_RESULT_E BAL_SetupSglBuffer(BAL_CMD_SGL_T *pstSgl, uint32_t uiEntry, void *pBuffer,
                                uint32_t uiLength)
{
    if (pstSgl == nullptr) {
        MPI_LOG(KLS_LOG_ERROR, "%s.", "Invalid paramter sgl, It's NULL");
        return MPI_RET_INVALID_PARAM;
    }
    if (uiEntry >= pstSgl->ucEntryCount) {
        MPI_LOG(KLS_LOG_ERROR, "Invalid paramter EntryNum {%u}.", uiEntry);
        return MPI_RET_INVALID_PARAM;
    }
    BAL_SGL_ENTRY_T *pstEntry = BAL_SglEntry(pstSgl, uiEntry);
    pstEntry->pBuffer = pBuffer;
    pstEntry->uiLength = uiLength;
    return MPI_RET_OK;
}

MPI_RESULT_E BAL_SglToFlatCopy(BAL_CMD_SGL_T *pstSgl, void *pFlat, uint32_t uiFlatLen)
{
    if (pstSgl == nullptr || pFlat == nullptr) {
        MPI_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter, sgl or flat memory is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    if (uiFlatLen == 0) {
        MPI_LOG(KLS_LOG_ERROR, "Invalid parameter length {%u}.", uiFlatLen);
        return MPI_RET_INVALID_PARAM;
    }
    uint32_t uiLength = uiFlatLen < pstSgl->uiTotalLen ? uiFlatLen : pstSgl->uiTotalLen;
    BAL_SglCopy(pstSgl, static_cast<uint8_t *>(pFlat), uiLength, true);
    return MPI_RET_OK;
}

MPI_RESULT_E BAL_FlatToSglCopy(const void *pFlat, BAL_CMD_SGL_T *pstSgl, uint32_t uiLength)
{
    MPI_LOG(KLS_LOG_DEBUG, "Entering Len {%u}...", uiLength);
    if (pstSgl == nullptr || pFlat == nullptr) {
        MPI_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter, sgl or flat memory is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    if (uiLength == 0) {
        MPI_LOG(KLS_LOG_ERROR, "Invalid parameter length {%u}.", uiLength);
        return MPI_RET_INVALID_PARAM;
    }
    uint32_t uiCopy = uiLength < pstSgl->uiTotalLen ? uiLength : pstSgl->uiTotalLen;
    // Casting const away is needed only because BAL_SglCopy serves both directions; with false it
    // just reads the flat buffer.
    BAL_SglCopy(pstSgl, static_cast<uint8_t *>(const_cast<void *>(pFlat)), uiCopy, false);
    return MPI_RET_OK;
}

// Clears the contents but keeps buffers and lengths. A null chain is accepted and does nothing.
void BAL_ZeroSgl(BAL_CMD_SGL_T *pstSgl)
{
    for (BAL_CMD_SGL_T *pstNode = pstSgl; pstNode != nullptr; pstNode = pstNode->pstNext) {
        for (uint32_t i = 0; i < pstNode->ucEntryCount; ++i) {
            BAL_SGL_ENTRY_T *pstEntry = BAL_SglEntry(pstNode, i);
            if (pstEntry->pBuffer != nullptr) {
                std::memset(pstEntry->pBuffer, 0, pstEntry->uiLength);
            }
        }
    }
}
