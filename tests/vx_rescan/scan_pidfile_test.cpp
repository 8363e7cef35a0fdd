// vxRescan_plus's pid file on an empty umockdev test bed: a pid file that is a symbolic link is
// refused like a lock held by another run, and its target is neither written nor created.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "udev_env.h"

namespace {

class ScanPidFile : public udevtest::Env {
 protected:
    void SetUp() override
    {
        udevtest::Env::SetUp();
        std::filesystem::create_directories(Under("/run"));
        WriteFile("/etc/vx_plus.conf",
                  "[common]\n[vendors]\nruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
                  "driver = \"kq-default\";\n");
    }
};

TEST_F(ScanPidFile, ALinkIsNotFollowed)
{
    const std::string pidFile = Under("/run/vxRescan_plus.pid");
    const std::string victim = Under("/run/victim");
    for (const bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "link to a file" : "dangling link");
        std::filesystem::remove(victim);
        std::filesystem::remove(pidFile);
        if (targetExists) std::ofstream(victim) << "keep";
        std::filesystem::create_symlink(victim, pidFile);
        const testproc::Result r = testproc::RunCommand({RESCAN_BIN, "-nc"}, root_);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out, "vxRescan_plus start...\n"
                         "WARN: there is one other vxRescan_plus running, please stop and try again!\n");
        EXPECT_TRUE(std::filesystem::is_symlink(pidFile));
        if (targetExists) {
            std::ifstream in(victim);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(), "keep");
        } else {
            EXPECT_FALSE(std::filesystem::exists(victim));
        }
    }
}

}  // namespace
