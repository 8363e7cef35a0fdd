// The module information of a module file: the section headers are read with bounds checks, so
// that a truncated or foreign file is refused rather than misread.
#include "module_info.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "util_fixed_open.h"

namespace modinfo {
namespace {

// Far above what a module's section names or module information hold.
constexpr uint64_t kMaxTable = 1u << 20;

// `size` bytes at `offset`, all of them, or false.
bool ReadAt(int fd, uint64_t offset, uint64_t size, void *to)
{
    auto *out = static_cast<char *>(to);
    while (size > 0) {
        const ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        out += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

// The bytes of a section, or false when it does not fit in the file or in kMaxTable.
bool Section(int fd, const Elf64_Shdr &s, std::vector<char> *bytes)
{
    if (s.sh_type == SHT_NOBITS || s.sh_size > kMaxTable) {
        return false;
    }
    bytes->assign(s.sh_size, '\0');
    return ReadAt(fd, s.sh_offset, s.sh_size, bytes->data());
}

int ReadOpen(int fd, std::map<std::string, std::string> *info)
{
    Elf64_Ehdr eh{};
    if (!ReadAt(fd, 0, sizeof(eh), &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr) ||
        eh.e_shstrndx == SHN_UNDEF || eh.e_shstrndx >= eh.e_shnum) {
        return -ENOEXEC;
    }
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    std::vector<char> names;
    if (!ReadAt(fd, eh.e_shoff, sh.size() * sizeof(Elf64_Shdr), sh.data()) ||
        !Section(fd, sh[eh.e_shstrndx], &names)) {
        return -ENOEXEC;
    }
    for (const Elf64_Shdr &s : sh) {
        if (s.sh_name >= names.size() ||
            std::string_view(names.data() + s.sh_name, strnlen(names.data() + s.sh_name, names.size() - s.sh_name)) !=
                ".modinfo") {
            continue;
        }
        std::vector<char> text;
        if (!Section(fd, s, &text)) {
            return -ENOEXEC;
        }
        // NUL-separated "key=value" strings; the last may lack its NUL.
        text.push_back('\0');
        for (size_t at = 0; at + 1 < text.size(); at += std::strlen(text.data() + at) + 1) {
            const std::string entry(text.data() + at);
            const size_t eq = entry.find('=');
            if (eq != std::string::npos && eq > 0) {
                info->emplace(entry.substr(0, eq), entry.substr(eq + 1));
            }
        }
        return info->empty() ? -ENOEXEC : 0;
    }
    return -ENOEXEC;
}

}  // namespace

int Read(const std::string &path, std::map<std::string, std::string> *info)
{
    info->clear();
    // Only a regular file is opened, without waiting on whatever else stands there.
    const int fd = UTIL_FixedOpen(path.c_str(), O_RDONLY, 0, 0);
    if (fd < 0) {
        return -errno;
    }
    const int rc = ReadOpen(fd, info);
    (void)close(fd);
    if (rc != 0) {
        info->clear();
    }
    return rc;
}

}  // namespace modinfo
