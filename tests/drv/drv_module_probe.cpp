// Symbol lookup in a module file's full symbol table (locals included), relative to its load
// address.
#include "drv_module_probe.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace drvtest {
namespace {

// The symbol's value in the file, or 0, and its size.
uint64_t FileSymbolValue(const std::string& path, const char* name, uint64_t* size) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < sizeof(Elf64_Ehdr)) return 0;
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof(eh));
  // A file without section headers yields 0, and the header table must end inside the file because
  // section() copies entries without a check of its own.
  if (eh.e_shoff == 0 || eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > file.size()) return 0;
  auto section = [&](size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, file.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof(sh));
    return sh;
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr symtab = section(i);
    // Local symbols are listed only in SHT_SYMTAB, so a stripped module finds nothing; sh_link is
    // the index of the string table holding the names.
    if (symtab.sh_type != SHT_SYMTAB || symtab.sh_link >= eh.e_shnum) continue;
    Elf64_Shdr strtab = section(symtab.sh_link);
    for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= symtab.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, file.data() + symtab.sh_offset + off, sizeof(sym));
      // An undefined entry is only a reference to another module's symbol and has no address here.
      if (sym.st_name >= strtab.sh_size || sym.st_shndx == SHN_UNDEF) continue;
      if (std::strcmp(file.data() + strtab.sh_offset + sym.st_name, name) == 0) {
        *size = sym.st_size;
        return sym.st_value;
      }
    }
  }
  return 0;
}

}  // namespace

ModuleProbe::ModuleProbe(const std::string& path) : path_(path) {
  // RTLD_NOLOAD yields a handle only if the module is already loaded; that handle counts as a
  // reference, keeping the mapping until the destructor's dlclose.
  handle_ = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle_ == nullptr) return;
  link_map* lm = nullptr;
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &lm) != 0 || lm == nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
    return;
  }
  // l_addr is the offset from file addresses to memory: base 0x7f0000000000 and symbol value
  // 0x4010 give 0x7f0000004010.
  base_ = lm->l_addr;
}

ModuleProbe::~ModuleProbe() {
  if (handle_ != nullptr) dlclose(handle_);
}

const void* ModuleProbe::Address(const char* name, size_t* size) const {
  // Without a handle *size stays untouched, whereas a failed lookup sets it to 0.
  if (handle_ == nullptr) return nullptr;
  uint64_t bytes = 0;
  uint64_t value = FileSymbolValue(path_, name, &bytes);
  if (size != nullptr) *size = value == 0 ? 0 : static_cast<size_t>(bytes);
  return value == 0 ? nullptr : reinterpret_cast<const void*>(base_ + value);
}

}  // namespace drvtest
