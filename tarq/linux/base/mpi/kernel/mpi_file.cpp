// Kernel files: open for writing, appending or reading, positioned I/O, size, delete, mkdir.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "khost/file.h"
#include "khost/mem.h"
#include "mpi_file.h"
#include "mpi_log.h"
#include "mpi_mem.h"

#define MPI_LOG_MODULE KLS_MOD_MPI
#define MPI_LOG_FILE_NO 40

namespace {

constexpr mode_t MPI_FILE_MODE = 0600;
constexpr mode_t MPI_DIR_PARENT_MODE = 0755;
constexpr mode_t MPI_DIR_MODE = 0700; /* owner only, with the search bit a directory needs */
// Created when an open for writing fails, before the one retry.
constexpr const char *MPI_FILE_FALLBACK_DIR = "/opt/Varnex/log/";

void MPI_FileRecordFree(MPI_FILE_T *pstFile)
{
    if (pstFile->pcPath != nullptr) {
        (void)MPI_MemFree(pstFile->pcPath, pstFile->uiPathLen);
    }
    (void)MPI_MemFree(pstFile, sizeof(MPI_FILE_T));
}

// Every file the modules open has a fixed name (a configuration file, a log): whatever stands in
// its place, the open must not wait on it (a FIFO would hold the caller for good) and nothing but
// a regular file is read; a file written in place must have no second name, through which the
// writes would land elsewhere. *piErr gets -errno of what refused the file.
kh::KFile *MPI_FileOpenFixed(const char *pcPath, int iFlags, int *piErr)
{
    kh::KFile *pstFile = kh::filp_open(pcPath, iFlags | O_NONBLOCK | O_NOCTTY, MPI_FILE_MODE, piErr);
    if (pstFile == nullptr) {
        return nullptr;
    }
    mode_t uiMode = 0;
    uint32_t uiLinks = 0;
    int iErr = kh::kernel_file_inode(pstFile, &uiMode, &uiLinks);
    if (iErr == 0 && !S_ISREG(uiMode)) {
        iErr = -EMEDIUMTYPE;
    } else if (iErr == 0 && (iFlags & O_ACCMODE) != O_RDONLY && uiLinks > 1) {
        iErr = -EMLINK;
    }
    if (iErr == 0) {
        iErr = kh::kernel_file_clear_flags(pstFile, O_NONBLOCK);
    }
    if (iErr != 0) {
        MPI_LOG(KLS_LOG_ERROR, "Refuse to open %s, err=%d.", pcPath, iErr);
        kh::filp_close(pstFile);
        *piErr = iErr;
        return nullptr;
    }
    return pstFile;
}

}  // namespace

MPI_FILE_T *MPI_FileAllocAndInit(const char *pcPath)
{
    if (pcPath == nullptr) {
        return nullptr;
    }
    auto *pstFile = static_cast<MPI_FILE_T *>(MPI_ZMemAlloc(sizeof(MPI_FILE_T), kh::GFP_KERNEL));
    if (pstFile == nullptr) {
        MPI_LOG(KLS_LOG_ERROR, "! %s unable to allocate memory ", __func__);
        return nullptr;
    }
    uint32_t uiPathLen = static_cast<uint32_t>(std::strlen(pcPath)) + 1;
    pstFile->pcPath = static_cast<char *>(MPI_ZMemAlloc(uiPathLen, kh::GFP_KERNEL));
    if (pstFile->pcPath == nullptr) {
        MPI_LOG(KLS_LOG_ERROR, "! %s unable to allocate memory ", __func__);
        (void)MPI_MemFree(pstFile, sizeof(MPI_FILE_T));
        return nullptr;
    }
    std::memcpy(pstFile->pcPath, pcPath, uiPathLen);
    pstFile->uiPathLen = uiPathLen;
    return pstFile;
}

MPI_FILE_T *MPI_FileOpen(const char *pcPath, int32_t iFlags)
{
    MPI_FILE_T *pstFile = MPI_FileAllocAndInit(pcPath);
    if (pstFile == nullptr) {
        return nullptr;
    }
    bool bAppend = (iFlags & O_APPEND) != 0;
    // Appending opens read-write; the caller's access mode is replaced rather than combined,
    // since write-only plus read-write is no valid mode at all.
    int iOpenFlags = bAppend ? ((iFlags & ~O_ACCMODE) | O_RDWR | O_CREAT) : (iFlags | O_CREAT);
    int iErr = 0;
    pstFile->pstFile = MPI_FileOpenFixed(pcPath, iOpenFlags, &iErr);
    if (pstFile->pstFile == nullptr) {
        (void)MPI_MakeFileDirectory(MPI_FILE_FALLBACK_DIR);
        pstFile->pstFile = MPI_FileOpenFixed(pcPath, iOpenFlags & ~O_CREAT, &iErr);
        if (pstFile->pstFile == nullptr) {
            MPI_LOG(KLS_LOG_DEBUG, "Error opening %s", pcPath);
            MPI_FileRecordFree(pstFile);
            return nullptr;
        }
    }
    if (bAppend) {
        uint64_t ullSize = 0;
        if (MPI_GetFileSize(pstFile, &ullSize) != MPI_RET_OK) {
            MPI_FileClose(pstFile);
            return nullptr;
        }
        pstFile->ullWriteOffset = ullSize;
    }
    return pstFile;
}

MPI_FILE_T *MPI_FileOpenByOnlyRead(const char *pcPath)
{
    MPI_FILE_T *pstFile = MPI_FileAllocAndInit(pcPath);
    if (pstFile == nullptr) {
        return nullptr;
    }
    int iErr = 0;
    pstFile->pstFile = MPI_FileOpenFixed(pcPath, O_RDONLY, &iErr);
    if (pstFile->pstFile == nullptr) {
        MPI_LOG(KLS_LOG_DEBUG, "Error opening %s", pcPath);
        MPI_FileRecordFree(pstFile);
        return nullptr;
    }
    return pstFile;
}

void MPI_FileClose(MPI_FILE_T *pstFile)
{
    if (pstFile == nullptr || pstFile->pstFile == nullptr) {
        return;
    }
    kh::filp_close(pstFile->pstFile);
    pstFile->pstFile = nullptr;
    MPI_FileRecordFree(pstFile);
}

MPI_RESULT_E MPI_FileIo(MPI_FILE_T *pstFile, uint32_t uiOperation, uint64_t ullOffset,
                        void *pBuffer, uint32_t uiLength, uint32_t *puiDone)
{
    if (puiDone != nullptr) {
        *puiDone = 0;
    }
    if (pstFile == nullptr || pstFile->pstFile == nullptr || pBuffer == nullptr ||
        puiDone == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    int64_t llPos = static_cast<int64_t>(ullOffset);
    ssize_t lDone;
    if (uiOperation == MPI_FILE_OP_WRITE) {
        lDone = kh::kernel_write(pstFile->pstFile, pBuffer, uiLength, &llPos);
    } else if (uiOperation == MPI_FILE_OP_READ) {
        lDone = kh::kernel_read(pstFile->pstFile, pBuffer, uiLength, &llPos);
    } else {
        MPI_LOG(KLS_LOG_ERROR, "unknown flags.[uiFlags:%u]", uiOperation);
        return MPI_RET_FAIL;
    }
    if (lDone < 0) {
        MPI_LOG(KLS_LOG_INFO, "[file:%s] [OP:%u] offset %lu fail = 0x%x.", pstFile->pcPath,
                uiOperation, static_cast<unsigned long>(ullOffset),
                static_cast<unsigned int>(lDone));
        return MPI_RET_FAIL;
    }
    *puiDone = static_cast<uint32_t>(lDone);
    return MPI_RET_OK;
}

MPI_RESULT_E MPI_GetFileSize(MPI_FILE_T *pstFile, uint64_t *pullSize)
{
    if (pstFile == nullptr || pstFile->pstFile == nullptr || pullSize == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    int64_t llSize = kh::kernel_file_size(pstFile->pstFile);
    if (llSize < 0) {
        MPI_LOG(KLS_LOG_ERROR, "get file size failed[file:%s]", pstFile->pcPath);
        return MPI_RET_FAIL;
    }
    if (llSize > MPI_FILE_SIZE_MAX) {
        MPI_LOG(KLS_LOG_ERROR, "file size is too big.[file:%s,size:%llu]", pstFile->pcPath,
                static_cast<unsigned long long>(llSize));
        return MPI_RET_FAIL;
    }
    *pullSize = static_cast<uint64_t>(llSize);
    return MPI_RET_OK;
}

// Removal and emptying work on the path itself, never through a shell, so odd characters in a
// path cannot change what runs. A file that is already gone counts as removed.
MPI_RESULT_E MPI_FileDelete(const char *pcPath)
{
    if (pcPath == nullptr) {
        MPI_LOG(KLS_LOG_ERROR, "file name is null.");
        return MPI_RET_INVALID_INPUT;
    }
    int iRet = kh::vfs_unlink(pcPath);
    if (iRet == 0 || iRet == -ENOENT) {
        return MPI_RET_OK;
    }
    MPI_LOG(KLS_LOG_WARN, "Delete file %s failed.", pcPath);
    if (kh::vfs_truncate(pcPath, 0) == 0) {
        return MPI_RET_OK;
    }
    MPI_LOG(KLS_LOG_ERROR, "Clear file %s failed.", pcPath);
    return MPI_RET_FAIL;
}

// As "mkdir -m 700 -p": missing parents get the ordinary directory mode, only the directory
// itself is the owner's alone (0700: without its search bit nothing in it could be reached).
MPI_RESULT_E MPI_MakeFileDirectory(const char *pcDirectory)
{
    if (pcDirectory == nullptr) {
        return MPI_RET_FAIL;
    }
    std::string strDir(pcDirectory);
    while (strDir.size() > 1 && strDir.back() == '/') {
        strDir.pop_back();
    }
    size_t ulSlash = strDir.rfind('/');
    if (ulSlash != std::string::npos && ulSlash > 0 &&
        kh::vfs_mkdir_p(strDir.substr(0, ulSlash).c_str(), MPI_DIR_PARENT_MODE) != 0) {
        return MPI_RET_FAIL;
    }
    return kh::vfs_mkdir_p(strDir.c_str(), MPI_DIR_MODE) == 0 ? MPI_RET_OK : MPI_RET_FAIL;
}
