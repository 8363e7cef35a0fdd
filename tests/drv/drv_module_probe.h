// Looks into a loaded module from outside: the address of one of its local variables, found
// from the module file's symbol table and the module's load address. The probe holds the
// mapping, so the variable stays readable after khost has unloaded the module.
#ifndef DRV_MODULE_PROBE_H
#define DRV_MODULE_PROBE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace drvtest {

class ModuleProbe {
 public:
  // `path` must already be loaded.
  explicit ModuleProbe(const std::string& path);
  ~ModuleProbe();
  ModuleProbe(const ModuleProbe&) = delete;
  ModuleProbe& operator=(const ModuleProbe&) = delete;

  bool Ok() const { return handle_ != nullptr; }
  // Address of the symbol `name`, or nullptr; its size in bytes goes to *size when asked.
  const void* Address(const char* name, size_t* size = nullptr) const;

 private:
  std::string path_;
  void* handle_ = nullptr;
  uintptr_t base_ = 0;
};

}  // namespace drvtest

#endif
