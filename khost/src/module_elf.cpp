// Dynamic symbol table of a module file (64-bit ELF of this machine), read with bounds checks so
// that a truncated or foreign file is refused instead of crashing khost.
#include "module_elf.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "khost/module_marker.h"

namespace kh {
namespace {

// Far above any module; a larger file is not read.
constexpr uint64_t kMaxModuleFile = 1ull << 30;

class Mapping {
 public:
  ~Mapping() {
    if (data_ && data_ != MAP_FAILED) ::munmap(data_, size_);
  }
  int map(const std::string& path) {
    // Without blocking: a FIFO named as a module must not hold insmod (and khost's stop) forever.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
        static_cast<uint64_t>(st.st_size) > kMaxModuleFile) {
      ::close(fd);
      return -ENOEXEC;
    }
    size_ = static_cast<size_t>(st.st_size);
    data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    return data_ == MAP_FAILED ? -errno : 0;
  }
  // A pointer to `count` records of T at `off`, or nullptr when they do not fit in the file.
  template <class T>
  const T* at(uint64_t off, uint64_t count = 1) const {
    if (off > size_ || count > (size_ - off) / sizeof(T)) return nullptr;
    return reinterpret_cast<const T*>(static_cast<const char*>(data_) + off);
  }
  size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

int fail(std::string* err, const std::string& path, const char* why) {
  if (err) *err = path + ": " + why;
  return -ENOEXEC;
}

// Whether the file has the module mark: the marker section, holding the marker text.
bool has_marker(const Mapping& m, const Elf64_Ehdr& eh, const Elf64_Shdr* sh) {
  if (eh.e_shstrndx == SHN_UNDEF || eh.e_shstrndx >= eh.e_shnum) return false;
  const Elf64_Shdr& names = sh[eh.e_shstrndx];
  const char* strs = m.at<char>(names.sh_offset, names.sh_size);
  if (!strs) return false;
  static constexpr std::string_view kSection = KH_MODULE_MARKER_SECTION;
  static constexpr std::string_view kText = KH_MODULE_MARKER_TEXT;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr& s = sh[i];
    if (s.sh_type != SHT_PROGBITS || s.sh_name >= names.sh_size) continue;
    std::string_view name(strs + s.sh_name, strnlen(strs + s.sh_name, names.sh_size - s.sh_name));
    if (name != kSection || s.sh_size < kText.size()) continue;
    const char* text = m.at<char>(s.sh_offset, kText.size());
    return text && std::string_view(text, kText.size()) == kText;
  }
  return false;
}

}  // namespace

int read_module_symbols(const std::string& path, ModuleSymbols* out, std::string* err) {
  Mapping m;
  if (int rc = m.map(path); rc != 0) {
    if (err) *err = path + ": " + (rc == -ENOEXEC ? "not a khost module (not a regular file)" : std::strerror(-rc));
    return rc;
  }
  const auto* eh = m.at<Elf64_Ehdr>(0);
  if (!eh || std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64)
    return fail(err, path, "not a 64-bit ELF object");
  if (eh->e_type != ET_DYN) return fail(err, path, "not a shared object");
  if (eh->e_shentsize != sizeof(Elf64_Shdr)) return fail(err, path, "bad section headers");
  const auto* sh = m.at<Elf64_Shdr>(eh->e_shoff, eh->e_shnum);
  if (!sh) return fail(err, path, "truncated section headers");
  if (!has_marker(m, *eh, sh))
    return fail(err, path, "not a khost module (no " KH_MODULE_MARKER_SECTION " mark)");

  const Elf64_Shdr* dynsym = nullptr;
  for (unsigned i = 0; i < eh->e_shnum; ++i)
    if (sh[i].sh_type == SHT_DYNSYM) dynsym = &sh[i];
  if (!dynsym || dynsym->sh_entsize != sizeof(Elf64_Sym) || dynsym->sh_link >= eh->e_shnum)
    return fail(err, path, "no dynamic symbol table");
  const Elf64_Shdr& strtab = sh[dynsym->sh_link];
  uint64_t nsyms = dynsym->sh_size / sizeof(Elf64_Sym);
  const auto* syms = m.at<Elf64_Sym>(dynsym->sh_offset, nsyms);
  const char* strs = m.at<char>(strtab.sh_offset, strtab.sh_size);
  if (!syms || !strs) return fail(err, path, "truncated symbol table");

  *out = ModuleSymbols{};
  for (uint64_t i = 1; i < nsyms; ++i) {
    const Elf64_Sym& s = syms[i];
    if (s.st_name >= strtab.sh_size) return fail(err, path, "bad symbol name");
    std::string_view name(strs + s.st_name, strnlen(strs + s.st_name, strtab.sh_size - s.st_name));
    if (name.empty()) continue;
    unsigned bind = ELF64_ST_BIND(s.st_info);
    unsigned type = ELF64_ST_TYPE(s.st_info);
    if (s.st_shndx == SHN_UNDEF) {
      if (bind == STB_GLOBAL || bind == STB_WEAK) out->imports.emplace_back(name);
      continue;
    }
    // Weak and unique definitions are the compiler's (inline functions, template statics), not a
    // module's exports; version definitions are absolute symbols of no type.
    if (bind != STB_GLOBAL || type == STT_SECTION || type == STT_FILE || s.st_shndx == SHN_ABS)
      continue;
    if (name == "init_module") {
      out->has_init = type == STT_FUNC;
      out->init_value = s.st_value;
    } else if (name == "cleanup_module") {
      out->has_cleanup = type == STT_FUNC;
      out->cleanup_value = s.st_value;
    } else {
      out->exports.emplace_back(name);
    }
  }
  return 0;
}

}  // namespace kh
