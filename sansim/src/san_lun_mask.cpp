// LUN masking per host port: the array stops reporting a LUN to one host port while the host's
// devices of it stay, the state a host is in after a mapping view changed on the array.
#include <cerrno>

#include "san_runtime.h"
#include "sansim/san.h"
#include "khost/log.h"
#include "vx_escape.h"

namespace sansim {

bool Lun::masked_for(const HostPort* hp) const {
  std::lock_guard<std::mutex> g(mask_mu);
  return masked_from.count(hp) != 0;
}

int san_lun_mask(const std::string& lun, const std::string& host_port, bool map, std::string* err) {
  return with_running_san([&](San& san) {
    const size_t colon = lun.find(':');
    Lun* target = nullptr;
    for (auto& a : san.arrays)
      if (colon != std::string::npos && a->d.name == lun.substr(0, colon))
        for (auto& l : a->luns)
          if (std::to_string(l->d.id) == lun.substr(colon + 1)) target = l.get();
    if (!target) {
      if (err) *err = "no lun \"" + lun + "\"";
      return -ENOENT;
    }
    const HostPort* hp = nullptr;
    for (auto& p : san.host_ports)
      if (p->d.name == host_port) hp = p.get();
    if (!hp) {
      if (err) *err = "no host port \"" + host_port + "\"";
      return -ENOENT;
    }
    {
      std::lock_guard<std::mutex> g(target->mask_mu);
      if (map) target->masked_from.erase(hp); else target->masked_from.insert(hp);
    }
    kh::printk(kh::KERN_INFO, "sansim: %s %s host port %s", VX_ESC(lun.c_str()),
               map ? "shown to" : "masked from", VX_ESC(host_port.c_str()));
    return 0;
  }, err);
}

}  // namespace sansim
