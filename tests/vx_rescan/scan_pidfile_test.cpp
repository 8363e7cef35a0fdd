// vxRescan_plus's pid file on an empty umockdev test bed: a pid file that is a symbolic link, a
// second name of a file elsewhere, a FIFO or a directory is refused at once like a lock held by
// another run, and nothing is written or created through it.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST_F(ScanPidFile, ALinkOrAnotherFileIsNotTaken)
{
    using Type = std::filesystem::file_type;
    const std::string pidFile = Under("/run/vxRescan_plus.pid");
    const std::string victim = Under("/run/victim");
    const struct {
        const char *what;
        bool victim;  // a file elsewhere stands behind the pid file's place
        Type type;
    } places[] = {
        {"a link to a file", true, Type::symlink},
        {"a dangling link", false, Type::symlink},
        {"a second name of a file", true, Type::regular},
        {"a FIFO", false, Type::fifo},
        {"a directory", false, Type::directory},
    };
    for (const auto &p : places) {
        SCOPED_TRACE(p.what);
        std::filesystem::remove(victim);
        std::filesystem::remove_all(pidFile);
        if (p.victim) std::ofstream(victim) << "keep";
        if (p.type == Type::symlink) {
            std::filesystem::create_symlink(victim, pidFile);
        } else if (p.type == Type::regular) {
            std::filesystem::create_hard_link(victim, pidFile);
        } else if (p.type == Type::fifo) {
            ASSERT_EQ(mkfifo(pidFile.c_str(), 0600), 0);
        } else {
            std::filesystem::create_directory(pidFile);
        }
        const testproc::Result r =
            testproc::RunCommandLimited({RESCAN_BIN, "-nc"}, root_, "", {}, testproc::kSafetyLimitSeconds);
        EXPECT_FALSE(r.killed) << "the run waited on the pid file's place";
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out, "vxRescan_plus start...\n"
                         "WARN: there is one other vxRescan_plus running, please stop and try again!\n");
        EXPECT_EQ(std::filesystem::symlink_status(pidFile).type(), p.type);
        if (p.victim) {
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
