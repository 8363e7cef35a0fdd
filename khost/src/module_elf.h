// Reads a module file's dynamic symbol table: what it exports and what it imports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kh {

struct ModuleSymbols {
  std::vector<std::string> exports;  // defined global symbols other than init/cleanup_module
  std::vector<std::string> imports;  // undefined symbols (strong and weak)
  bool has_init = false;
  bool has_cleanup = false;
  uint64_t init_value = 0;  // symbol values (offsets from the load base)
  uint64_t cleanup_value = 0;
};

// 0, or -errno with a reason in *err (-ENOENT missing file, -ENOEXEC not a usable ELF object).
int read_module_symbols(const std::string& path, ModuleSymbols* out, std::string* err);

}  // namespace kh
