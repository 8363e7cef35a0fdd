// "show version" against a fake driver, and the SIGINT handler with and without a sampling loop.
#include <gmock/gmock.h>

#include <signal.h>

#include "mpcli_iostat_run.h"
#include "mpcli_shell.h"
#include "mpcli_show_version.h"
#include "mpcli_test_env.h"
#include "uil_init.h"

namespace {

using mpclitest::CliEnv;
using mpclitest::Output;
using mpclitest::Words;

const std::string kUsageError = "Error: Invalid input!\nUsage:\n            -- show version [verbose]\n";

class MpcliShowVersion : public CliEnv {
 protected:
    void SetUp() override
    {
        CliEnv::SetUp();
        // Both settings are read through this at the time of the request, so a test can change
        // version_ or answer_ between two commands. Codes other than VXIOC_CMD_GET_VERSION get the
        // failure 1030, and so does that one while answer_ is false.
        driver_ = [this](uint32_t code, std::vector<uint8_t> &rec) -> int32_t {
            if (code != VXIOC_CMD_GET_VERSION || !answer_) return 1030;
            *reinterpret_cast<VXIOC_DATA_VERSION_ST *>(rec.data()) = version_;
            return 1024;
        };
    }
    std::string Show(std::vector<std::string> words, uint8_t expect)
    {
        Words w(std::move(words));
        return Output([&] { EXPECT_EQ(MPCLI_ShowVersion(w.argc(), w.argv()), expect); });
    }
    bool answer_ = true;
    VXIOC_DATA_VERSION_ST version_ = {31, 2, 47};
};

TEST_F(MpcliShowVersion, LinesUsageAndAnUnreachableDriver)
{
    // The software line shows the built-in text whatever the driver reports.
    const std::string two = "Software Version   : 31.02.048\nDriver   Version   : 31.02.047\n";
    // {31, 2, 47} prints as 31.02.047: the second number is padded to two digits and the third to
    // three. The product line of the verbose form is not padded.
    EXPECT_EQ(Show({"version"}, 1), two);
    EXPECT_EQ(Show({"version", "verbose"}, 1), two + "Product  Version   : 31.2.1\n");
    EXPECT_EQ(Show({"version", "Verbose"}, 0), kUsageError);
    EXPECT_EQ(Show({"version", "verbose", "x"}, 0), kUsageError);
    // With a count of 1 the word table must not be read, since it is null here.
    EXPECT_EQ(Output([] { EXPECT_EQ(MPCLI_ShowVersion(1, nullptr), 0); }),
              MPCLI_MSG_NEED_MORE + mpclitest::kUsage);
    version_ = {31, 20, 48};
    EXPECT_EQ(Show({"version"}, 1), "Software Version   : 31.02.048\nDriver   Version   : 31.20.048\n");
    // On failure nothing is printed, not even the built-in software line, so the driver has to
    // answer before the first output.
    answer_ = false;
    EXPECT_EQ(Show({"version"}, 0), "");
    EXPECT_THAT(Bodies(), ::testing::Contains("Get Version info fail."));
}


// A SIGINT handler must be in place when SetUp returns, since the default action would kill the
// test process. A fatal failure of the ASSERT on MPCLI_Init keeps the test body from running.
class MpcliControlC : public CliEnv {
 protected:
    void SetUp() override
    {
        CliEnv::SetUp();
        UIL_SetCfgStoreOps(&mpclitest::kNoCfgStore);
        Words prog{"vxadmin_plus"};
        ASSERT_EQ(MPCLI_Init(1, prog.argv()), 1024);
    }
    void TearDown() override
    {
        MPCLI_Fini();
        CliEnv::TearDown();
    }
};

TEST_F(MpcliControlC, EndsTheSamplingLoopOrTheProgram)
{
    // While the I/O statistics view samples, Ctrl-C only ends its loop, as often as it comes.
    MPCLI_IncIostatRunCount();
    raise(SIGINT);
    EXPECT_EQ(MPCLI_GetIostatRunCount(), 0);
    // The second round shows that the handler is still installed after its first delivery.
    MPCLI_IncIostatRunCount();
    raise(SIGINT);
    EXPECT_EQ(MPCLI_GetIostatRunCount(), 0);
    // Otherwise the program ends with status 0.
    EXPECT_EXIT(raise(SIGINT), ::testing::ExitedWithCode(0), "");
}

}  // namespace
