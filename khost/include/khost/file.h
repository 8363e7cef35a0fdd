// Kernel file access: every path is a literal system path resolved under the khost root.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace kh {

struct KFile;

// open(2) flags and mode. Returns the file or nullptr with *err = -errno. May sleep.
KFile* filp_open(const char* path, int flags, mode_t mode, int* err);
void filp_close(KFile* f);
// Transfers at *pos and advances it. Returns the byte count or -errno.
ssize_t kernel_read(KFile* f, void* buf, size_t len, int64_t* pos);
ssize_t kernel_write(KFile* f, const void* buf, size_t len, int64_t* pos);
// Current size in bytes, or -errno.
int64_t kernel_file_size(KFile* f);
// What the file's inode holds of its kind: the type and mode bits (i_mode) and the number of
// names (i_nlink). 0 or -errno.
int kernel_file_inode(KFile* f, mode_t* mode, uint32_t* links);
// Takes open(2) status flags (O_NONBLOCK, O_APPEND) off the open file (f_flags &= ~flags).
// 0 or -errno.
int kernel_file_clear_flags(KFile* f, int flags);

// Path operations without a shell: remove a file, truncate it, make a directory and its parents
// (the parents with mode 0755, the directory itself with `mode`).
int vfs_unlink(const char* path);
int vfs_truncate(const char* path, int64_t size);
int vfs_mkdir_p(const char* path, mode_t mode);

}  // namespace kh
