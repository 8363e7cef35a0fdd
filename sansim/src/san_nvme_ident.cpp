// The identity an NVMe array gives its controllers and namespaces.
#include <cstdio>

#include "san_model.h"

namespace sansim {

std::string nvme_model(const ArrayDesc& a) { return a.vendor + "-" + a.product; }

std::string nvme_nguid_hex(const uint8_t (&wwn)[16]) {
  std::string s;
  char b[3];
  for (uint8_t byte : wwn) {
    std::snprintf(b, sizeof(b), "%02x", byte);
    s += b;
  }
  return s;
}

}  // namespace sansim
