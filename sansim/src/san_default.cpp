// The built-in default SAN: one NVMe array with controllers A and B (TPG 0 and 1), two target
// ports per controller, four LUNs of 1 GiB, and two host ports linked to every target port.
#include "san_model.h"

namespace sansim {

const nlohmann::json& default_san_json() {
  static const nlohmann::json j = nlohmann::json::parse(R"({
    "dev_loss_tmo": 60,
    "host_ports": [
      {"name": "hp0", "wwn": "21000024ff000001"},
      {"name": "hp1", "wwn": "21000024ff000002"}
    ],
    "arrays": [{
      "name": "array0",
      "vendor": "VARNEX",
      "product": "VX5600",
      "revision": "1000",
      "serial": "2102354VXS10N7000001",
      "wwn": "2100b0a1c2d30001",
      "version": "2.19",
      "capability": 6,
      "protocol": "nvme",
      "controllers": [{"name": "A", "tpg": 0}, {"name": "B", "tpg": 1}],
      "target_ports": [
        {"name": "A0", "wwn": "2000b0a1c2d30a00", "controller": "A", "id": 0},
        {"name": "A1", "wwn": "2000b0a1c2d30a01", "controller": "A", "id": 1},
        {"name": "B0", "wwn": "2000b0a1c2d30b00", "controller": "B", "id": 2},
        {"name": "B1", "wwn": "2000b0a1c2d30b01", "controller": "B", "id": 3}
      ],
      "luns": [
        {"id": 1, "capacity": "1G", "owner": "A"},
        {"id": 2, "capacity": "1G", "owner": "B"},
        {"id": 3, "capacity": "1G", "owner": "A"},
        {"id": 4, "capacity": "1G", "owner": "B"}
      ]
    }],
    "links": "all"
  })");
  return j;
}

}  // namespace sansim
