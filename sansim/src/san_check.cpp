// Whole-description checks made before a SAN is built: the devices it asks for fit the names and
// numbers there are, and every backing file is one a LUN may use. A load that passes them can
// still fail later (out of memory or descriptors), and is then undone.
#include <cerrno>
#include <string>

#include "san_model.h"
#include "san_runtime.h"
#include "san_store.h"

namespace sansim {

int check_san(const SanDesc& d, std::string* err) {
  uint64_t scsi_disks = 0, nvme_ctrls = 0, nvme_namespaces = 0;
  for (const LinkDesc& l : d.links) {
    if (!l.up) continue;  // devices of a link that is down are made when it comes up
    for (const ArrayDesc& a : d.arrays) {
      bool here = false;
      for (const TargetPortDesc& tp : a.ports) here = here || tp.name == l.target_port;
      if (!here) continue;
      if (a.nvme) {
        ++nvme_ctrls;
        nvme_namespaces += a.luns.size();
      } else {
        scsi_disks += a.luns.size();
      }
    }
  }
  auto too_many = [&](const char* what, uint64_t n, uint64_t limit) {
    if (err)
      *err = "SAN: needs " + std::to_string(n) + " " + what + ", at most " +
             std::to_string(limit) + " can exist";
    return -ENOSPC;
  };
  if (scsi_disks > static_cast<uint64_t>(sd_index_limit()))
    return too_many("SCSI disks", scsi_disks, static_cast<uint64_t>(sd_index_limit()));
  if (nvme_ctrls > static_cast<uint64_t>(nvme_instance_limit()))
    return too_many("NVMe controllers", nvme_ctrls, static_cast<uint64_t>(nvme_instance_limit()));
  if (nvme_namespaces > static_cast<uint64_t>(ext_minor_limit()))
    return too_many("NVMe namespace devices", nvme_namespaces,
                    static_cast<uint64_t>(ext_minor_limit()));

  for (size_t ai = 0; ai < d.arrays.size(); ++ai) {
    const ArrayDesc& a = d.arrays[ai];
    for (size_t li = 0; li < a.luns.size(); ++li) {
      if (a.luns[li].file.empty()) continue;
      std::string e;
      if (int rc = Store::check_file(a.luns[li].file, &e); rc != 0) {
        if (err)
          *err = "arrays[" + std::to_string(ai) + "].luns[" + std::to_string(li) +
                 "].backing.file: " + e;
        return rc == -ENOENT || rc == -ENOTDIR ? -EINVAL : rc;
      }
    }
  }
  return 0;
}

}  // namespace sansim
