// Expected texts of the inventory views that unit and end-to-end tests share.
#pragma once

#include <string>

namespace mpclitest {

// The usage text of every word error of "show vlun" (327 characters).
inline const std::string kShowVlunUsage =
    "Error: Invalid input!\nUsage:\n"
    "            -- show vlun id=<0,1,2,...> [type=<all|twinsite|migration>] [verbose]\n"
    "            -- show vlun disk=<diskname> [type=<all|twinsite|migration>] [verbose]\n"
    "            -- show vlun array_id=<0,1,2,...> [type=<all|twinsite|migration>]\n"
    "            -- show vlun type=<all|twinsite|migration>\n";

}  // namespace mpclitest
