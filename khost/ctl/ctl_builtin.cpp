// Registration of khost's own control commands.
#include "ctl_builtin.h"

namespace kh {

void ctl_register_table(const CtlCommand* table, size_t count) {
  for (size_t i = 0; i < count; ++i) ctl_register(table[i].name, table[i].handler);
}

void ctl_register_builtins() {
  ctl_register_module_commands();
  ctl_register_host_commands();
  ctl_register_disk_commands();
}

}  // namespace kh
