// The control commands khost itself provides, one registration call per family.
#pragma once

#include "khost/ctl.h"

namespace kh {

struct CtlCommand {
  const char* name;
  nlohmann::json (*handler)(const nlohmann::json& request);
};

void ctl_register_table(const CtlCommand* table, size_t count);

void ctl_register_module_commands();  // insmod, rmmod, lsmod
void ctl_register_host_commands();    // dmesg, clock, stop
void ctl_register_disk_commands();    // disks
void ctl_register_builtins();

}  // namespace kh
