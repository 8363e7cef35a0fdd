// Files opened from kernel side: literal system paths, resolved under the root by khost.
#ifndef MPI_FILE_H
#define MPI_FILE_H

#include <cstdint>

#include "mpi_base.h"

namespace kh {
struct KFile;
}

struct MPI_FILE_T {
    char *pcPath;
    uint32_t uiPathLen;
    uint64_t ullWriteOffset;  // the size at opening for appending, else 0
    kh::KFile *pstFile;
};

constexpr uint32_t MPI_FILE_OP_WRITE = 1;
constexpr uint32_t MPI_FILE_OP_READ = 2;
constexpr int64_t MPI_FILE_SIZE_MAX = 2147483647;

MPI_FILE_T *MPI_FileAllocAndInit(const char *pcPath);
// Opens for writing or appending (open(2) flags), creating the file with mode 0600. Both opens
// take only a regular file (for writing, one with a single name) and never wait on what stands
// at the path: anything else gives nullptr.
MPI_FILE_T *MPI_FileOpen(const char *pcPath, int32_t iFlags);
MPI_FILE_T *MPI_FileOpenByOnlyRead(const char *pcPath);
void MPI_FileClose(MPI_FILE_T *pstFile);
MPI_RESULT_E MPI_FileIo(MPI_FILE_T *pstFile, uint32_t uiOperation, uint64_t ullOffset,
                        void *pBuffer, uint32_t uiLength, uint32_t *puiDone);
MPI_RESULT_E MPI_GetFileSize(MPI_FILE_T *pstFile, uint64_t *pullSize);
// Removes the file, or empties it when it cannot be removed: 1024, 1028 without a path, 1030.
MPI_RESULT_E MPI_FileDelete(const char *pcPath);
// Creates the directory (mode 0700) and its missing parents: 1024 or 1030.
MPI_RESULT_E MPI_MakeFileDirectory(const char *pcDirectory);

#endif
