// The version check and the driver's switch and worker views against a fake driver: the version
// table, each switch both ways, worker rows from none to more than the record holds, and a name
// that fills its field.
#include <gmock/gmock.h>

#include <cstring>

#include "mpcli_show_switch.h"
#include "mpcli_show_version.h"
#include "mpcli_test_env.h"

namespace mpclitest {
namespace {

using ::testing::Contains;

// Runs the version check and the show commands against a driver_ lambda that fills the record and
// returns an answer code. An answer of 1024 lets the record be used, while 1030 and 1056 make the
// command fail. Most tests capture their variables by reference, so changing one between two
// commands changes what the next query sees. Output collects the printed text while the result is
// checked inside it.
class DrvViewsTest : public CliEnv {
 protected:
    void SetUp() override
    {
        CliEnv::SetUp();
        // Worker info ends in a run of rows, so its record is sized for the full VXIOC_WORKER_MAX;
        // other codes take the size from the code itself. Set after the base SetUp so that this
        // choice stands.
        recordSize_ = [](uint32_t code, const uint8_t *) {
            return code == VXIOC_CMD_GET_WORKER_INFO ? VXIOC_WORKER_INFO_SIZE(VXIOC_WORKER_MAX)
                                                     : static_cast<uint32_t>(UIA_IOCTL_RECORD_SIZE(code));
        };
    }
    std::string Show(std::vector<std::string> words, uint8_t expect)
    {
        words.insert(words.begin(), "show");
        Words w(std::move(words));
        return Output([&] { EXPECT_EQ(MPCLI_NewCmd(w.argc(), w.argv()), expect); });
    }
};

TEST_F(DrvViewsTest, VersionCheck)
{
    // Only 31, 2, 48 matches: the second and third rows differ from it in one number each. The
    // last row has the matching version but answer 1030, so a failed query must win over the
    // record's contents. A match prints nothing and is only traced.
    struct Case {
        VXIOC_DATA_VERSION_ST version;
        int32_t answer;
        bool same;
        std::string out;
        std::string trace;
    } cases[] = {
        {{31, 2, 48}, 1024, true, "", "The software version is consistent with the driver version."},
        {{31, 2, 47}, 1024, false, "The software version is inconsistent with the driver version.\n",
         "The software version is inconsistent with the driver version."},
        {{31, 20, 48}, 1024, false, "The software version is inconsistent with the driver version.\n",
         "The software version is inconsistent with the driver version."},
        {{31, 2, 48}, 1030, false, "Get Version info fail.\n", "Get Version info fail."},
    };
    for (const Case &c : cases) {
        driver_ = [&c](uint32_t code, std::vector<uint8_t> &rec) {
            EXPECT_EQ(code, VXIOC_CMD_GET_VERSION);
            memcpy(rec.data(), &c.version, sizeof(c.version));
            return c.answer;
        };
        EXPECT_EQ(Output([&] { EXPECT_EQ(MPCLI_CheckVersion(), c.same); }), c.out) << c.version.uiMinor;
        // Only the newest entry is compared, so those left by earlier passes do not matter.
        EXPECT_EQ(Bodies().back(), c.trace);
    }
}

TEST_F(DrvViewsTest, SwitchesBothWaysAndTheirErrors)
{
    uint32_t value = 0;
    VXIOC_DATA_ALIGNMENT_ST align = {};
    int32_t answer = 1024;
    driver_ = [&](uint32_t code, std::vector<uint8_t> &rec) {
        // The alignment record has two fields; the other switches read a single number at the
        // start of theirs.
        if (code == VXIOC_CMD_GET_ALIGNMENT) memcpy(rec.data(), &align, sizeof(align));
        else memcpy(rec.data(), &value, sizeof(value));
        return answer;
    };
    value = 0;
    EXPECT_EQ(Show({"alarmenable"}, 1), "alarmenable: off\n");
    // Any value but 0 should read as on, so 5 is tried and not just 1.
    value = 5;
    EXPECT_EQ(Show({"alarmenable"}, 1), "alarmenable: on\n");
    // While the switch is off the level is shown as "--", even with 1 stored in it.
    struct Case {
        VXIOC_DATA_ALIGNMENT_ST align;
        std::string out;
    } aligns[] = {
        {{0, 1}, "shortest_iopath: off\nlevel: --\n"},
        {{1, 0}, "shortest_iopath: on\nlevel: tpg\n"},
        {{1, 3}, "shortest_iopath: on\nlevel: port\n"},
    };
    for (const Case &c : aligns) {
        align = c.align;
        EXPECT_EQ(Show({"shortest_iopath"}, 1), c.out) << c.align.uiEnable << c.align.uiLevel;
    }
    value = 0;
    EXPECT_EQ(Show({"path_reliability_enable"}, 1), "path reliabilityenable: off\n");
    value = 1;
    EXPECT_EQ(Show({"path_reliability_enable"}, 1), "path reliabilityenable: on\n");

    // A further word queries nothing; a refused query gives the internal error.
    const size_t sent = sent_.size();
    EXPECT_EQ(Show({"alarmenable", "x"}, 0), "Error: Invalid input!\nUsage:\n    -- show alarmenable\n");
    EXPECT_EQ(Show({"path_reliability_enable", "x"}, 0),
              "Error: Invalid input!\nUsage:\n    -- show path_reliability_enable\n");
    EXPECT_EQ(Show({"shortest_iopath", "on"}, 0), "Error: Invalid input!\nUsage:\n    -- show shortest_iopath\n");
    // An unchanged count shows that all three wrong commands were turned down before the driver
    // was asked.
    EXPECT_EQ(sent_.size(), sent);
    answer = 1056;
    for (const char *word : {"alarmenable", "path_reliability_enable", "shortest_iopath"})
        EXPECT_EQ(Show({word}, 0), "Failed to execute the command due to internal errors.\n") << word;
}

TEST_F(DrvViewsTest, WorkerRows)
{
    uint32_t count = 0;
    std::string lastName;
    int32_t answer = 1024;
    driver_ = [&](uint32_t code, std::vector<uint8_t> &rec) {
        EXPECT_EQ(code, VXIOC_CMD_GET_WORKER_INFO);
        auto *info = reinterpret_cast<VXIOC_DATA_WORKER_INFO_ST *>(rec.data());
        // The view must state how many rows it has room for before it queries.
        EXPECT_EQ(info->uiWanted, 30u);
        info->uiCount = count;
        // The count is reported as it stands but the rows stop at 30, so a count of 31 does not
        // write past the record.
        for (uint32_t i = 0; i < count && i < 30; ++i) {
            // A row is 54 bytes: twelve 16-bit numbers (24 bytes), then a 30-byte name. Row 1 thus
            // starts at byte 54 and its name at byte 78.
            uint8_t *row = info->aucEntries + 54 * i;
            // Six numbers for the last refresh, then six for the present time, whose second is the
            // row number so that rows can be told apart.
            const uint16_t times[12] = {2026, 12, 14, 23, 5, 9, 2026, 12, 14, 23, 6, static_cast<uint16_t>(i)};
            memcpy(row, times, sizeof(times));
            const std::string name = i + 1 == count && !lastName.empty() ? lastName : "vx_wq_" + std::to_string(i);
            memcpy(row + 24, name.data(), std::min<size_t>(name.size(), 30));
        }
        return answer;
    };
    // The %-25s pads a short name but does not cut a longer one, so a 30-byte name pushes the tab
    // to the right.
    auto line = [](const std::string &name, uint32_t second) {
        char buf[256];
        snprintf(buf, sizeof(buf),
                 "worker name: %-25s\tlast refresh time: 2026-12-14 23:05:09\tpresent time: 2026-12-14 23:06:%02u\n",
                 name.c_str(), second);
        return std::string(buf);
    };
    EXPECT_EQ(Show({"workerstate"}, 1), "");
    count = 1;
    EXPECT_EQ(Show({"workerstate"}, 1), line("vx_wq_0", 0));
    // Pins the helper itself: 13 characters of label, 25 of padded name and the tab make 39.
    EXPECT_EQ(line("vx_wq_0", 0).substr(0, 39), "worker name: vx_wq_0                  \t");
    count = 30;
    std::string thirty;
    for (uint32_t i = 0; i < 30; ++i) thirty += line("vx_wq_" + std::to_string(i), i);
    EXPECT_EQ(Show({"workerstate"}, 1), thirty);
    // A name filling its 30 bytes without a terminator ends with its field.
    count = 2;
    lastName = std::string(30, 'w');
    EXPECT_EQ(Show({"workerstate"}, 1), line("vx_wq_0", 0) + line(lastName, 1));
    // One row more than the record holds fails the whole command; the 30 valid rows are not
    // printed either.
    count = 31;
    EXPECT_EQ(Show({"workerstate"}, 0), "");
    // Back to a valid count, so that only the refused query can cause the failure.
    count = 1;
    answer = 1056;
    EXPECT_EQ(Show({"workerstate"}, 0), "");
    EXPECT_EQ(Show({"workerstate", "x"}, 0),
              "Error: Invalid input!\n Usage:\n"
              "           show workerstate                       --  Display varnex-nvme worker state.\n");
}

}  // namespace
}  // namespace mpclitest
