// A test root holding the shipped command tree, loaded as the program loads it at start.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "mpcli_test_env.h"
#include "uil_cmd_tree.h"
#include "uil_util.h"

namespace mpclitest {

class ShippedTreeEnv : public CliEnv {
 protected:
    void SetUp() override
    {
        CliEnv::SetUp();
        std::filesystem::create_directories(Under("/etc"));
        std::filesystem::copy_file(MPCLI_CMD_TREE_FILE, Under("/etc/vx_cmd_cfg_plus.xml"));
        INTF_UIL_CmdTreeInit();
        ASSERT_FALSE(UIL_ListEmpty(&g_cmdTreeList));
    }
    void TearDown() override
    {
        INTF_UIL_CmdTreeFini();
        CliEnv::TearDown();
    }
};

}  // namespace mpclitest
