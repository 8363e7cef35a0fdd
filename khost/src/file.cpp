// Kernel file access under the khost root.
#include "khost/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "khost/context.h"
#include "vx_root.h"

namespace kh {

// Kernel-style file calls over POSIX ones. A path goes through vxroot::resolve before a system
// call sees it, while open files work on the descriptor held in a heap-allocated KFile. filp_open
// creates that handle and filp_close closes and frees it, so the pointer is dead afterwards.
// Failures are reported as negative errno values, and the calls that open, read, write or change a
// path first check that the thread may sleep.
struct KFile {
  int fd;
};

namespace {

int resolve(const char* path, std::string& out) {
  if (!path) return -EINVAL;
  return vxroot::resolve(path, out);
}

}  // namespace

KFile* filp_open(const char* path, int flags, mode_t mode, int* err) {
  might_sleep("filp_open");
  std::string real;
  int rc = resolve(path, real);
  if (rc != 0) {
    if (err) *err = rc;
    return nullptr;
  }
  int fd = open(real.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) {
    if (err) *err = -errno;
    return nullptr;
  }
  if (err) *err = 0;
  return new KFile{fd};
}

void filp_close(KFile* f) {
  if (!f) return;
  close(f->fd);
  delete f;
}

ssize_t kernel_read(KFile* f, void* buf, size_t len, int64_t* pos) {
  might_sleep("kernel_read");
  if (!f || !pos) return -EINVAL;
  // pread leaves the descriptor's own offset alone: the position belongs to the caller and moves
  // by the bytes really read, so a short count, or 0 at end of file, is returned as it is.
  ssize_t n = pread(f->fd, buf, len, *pos);
  if (n < 0) return -errno;
  *pos += n;
  return n;
}

ssize_t kernel_write(KFile* f, const void* buf, size_t len, int64_t* pos) {
  might_sleep("kernel_write");
  if (!f || !pos) return -EINVAL;
  ssize_t n = pwrite(f->fd, buf, len, *pos);
  if (n < 0) return -errno;
  *pos += n;
  return n;
}

int64_t kernel_file_size(KFile* f) {
  if (!f) return -EINVAL;
  struct stat st{};
  if (fstat(f->fd, &st) != 0) return -errno;
  return st.st_size;
}

int kernel_file_inode(KFile* f, mode_t* mode, uint32_t* links) {
  if (!f || !mode || !links) return -EINVAL;
  struct stat st{};
  if (fstat(f->fd, &st) != 0) return -errno;
  *mode = st.st_mode;
  *links = static_cast<uint32_t>(st.st_nlink);
  return 0;
}

int kernel_file_clear_flags(KFile* f, int flags) {
  if (!f) return -EINVAL;
  // F_SETFL replaces the whole set, so the current flags are read first to keep those not named.
  int now = fcntl(f->fd, F_GETFL);
  if (now < 0 || fcntl(f->fd, F_SETFL, now & ~flags) != 0) return -errno;
  return 0;
}

int vfs_unlink(const char* path) {
  might_sleep("vfs_unlink");
  std::string real;
  int rc = resolve(path, real);
  if (rc != 0) return rc;
  return unlink(real.c_str()) == 0 ? 0 : -errno;
}

int vfs_truncate(const char* path, int64_t size) {
  might_sleep("vfs_truncate");
  std::string real;
  int rc = resolve(path, real);
  if (rc != 0) return rc;
  return truncate(real.c_str(), size) == 0 ? 0 : -errno;
}

int vfs_mkdir_p(const char* path, mode_t mode) {
  might_sleep("vfs_mkdir");
  std::string real;
  int rc = resolve(path, real);
  if (rc != 0) return rc;
  // Create each missing component below the root, like "mkdir -p".
  const std::string& root = vxroot::root();
  // With root /r and real path /r/a/b, i stops at 4 to make /r/a, then at 6, the end, to make
  // /r/a/b. A path equal to the root skips the loop.
  for (size_t i = root.size() + 1; i <= real.size(); ++i) {
    if (i != real.size() && real[i] != '/') continue;
    std::string part = real.substr(0, i);
    if (part.empty() || part == root) continue;
    // Like "mkdir -m MODE -p": parents get the usual 0755, the last directory MODE.
    mode_t m = i == real.size() ? mode : 0755;
    if (mkdir(part.c_str(), m) != 0 && errno != EEXIST) return -errno;
  }
  // EEXIST is also what mkdir gives for a plain file, so the last component must still prove to be
  // a directory.
  struct stat st{};
  if (stat(real.c_str(), &st) != 0) return -errno;
  return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
}

}  // namespace kh
