// Running the administration program end to end (the child-process helpers of child_process.h)
// and a fixture of khost with the default SAN and both modules loaded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_host.h"
#include "sansim/san.h"

namespace admintest {

using testproc::AsRoot;
using testproc::AsUser;
using testproc::kPlainUid;
using testproc::Result;
using testproc::RunCommand;

// khost in this process with the default SAN, the base module and the driver.
class AdminHost : public e2etest::E2eHost {
 protected:
    void SetUp() override
    {
        E2eHost::SetUp();
        std::string err;
        ASSERT_EQ(sansim::san_load_default(&err), 0) << err;
        ASSERT_EQ(Load("varnex", &err), 0) << err;
        ASSERT_EQ(Load("varnex_b", &err), 0) << err;
    }
    Result Admin(std::vector<std::string> words, const std::string &input = "") const
    {
        words.insert(words.begin(), VXADMIN_BIN);
        return RunCommand(AsRoot(words), root_, input);
    }
    // The same under the safety limit, for a run that must not wait on what it finds.
    Result AdminLimited(std::vector<std::string> words, const std::string &input = "") const
    {
        words.insert(words.begin(), VXADMIN_BIN);
        return testproc::RunCommandLimited(AsRoot(words), root_, input, {}, testproc::kSafetyLimitSeconds);
    }
};

}  // namespace admintest
