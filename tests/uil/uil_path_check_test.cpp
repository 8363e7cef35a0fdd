// Single-path health requests against a fake driver's topology: the ignore flag of a physical path
// check from the states of its logical paths, the check state and the operation-log line of every
// outcome, the path reliability list of a vlun, and the error injection request's bytes.
#include <gmock/gmock.h>

#include <fstream>

#include "uil_fake_topology.h"
#include "uil_path_check.h"

namespace {

using uiltest::SentRequest;
using uiltest::TopoPath;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// The io state that the path conversions name VXIOC_PATH_IO_BUSY. The ignore flag is set when the
// checked physical path has usable logical paths and each of them reports this state.
constexpr uint32_t kBusy = 21;

// Puts a small driver model in front of the inherited one: the hooks set in SetUp answer common,
// vlun and path-id requests from this fixture's members and pass other codes on to Answer. Tests
// change those members to steer an outcome.
class PathCheckTest : public uiltest::FakeTopologyEnv {
 protected:
    void SetUp() override
    {
        FakeTopologyEnv::SetUp();
        arrays_ = {{0, {0, 1, 2}}};
        tpgs_ = {{0, 0}};
        phy_ = {{3, 0, 0}, {4, 0, 0}};
        // A path-id request has no fixed size: three header words are followed by one word for
        // each of the w[1] requested ids, so w[1] = 8 gives (8 + 3) * 4 = 44 bytes.
        recordSize_ = [](uint32_t code, const uint8_t *user) {
            const auto *w = reinterpret_cast<const uint32_t *>(user);
            return code == VXIOC_CMD_GET_PATH_IDS ? (w[1] + 3) * 4 : SizeOf(code, user);
        };
        driver_ = [this](uint32_t code, std::vector<uint8_t> &r) {
            auto *w = reinterpret_cast<uint32_t *>(r.data());
            if (code == VXIOC_CMD_COMMON) return commonResult_;
            if (code == VXIOC_CMD_GET_VLUN_INFO) {
                auto &rec = *reinterpret_cast<VXIOC_DATA_VLUN_INFO_ST *>(r.data());
                if (rec.uiVlunId != 7) return 1039;
                rec.uiDiskCount = 2;
                // Member disks are given as 1, then 0, so a list that follows them differs from
                // one sorted by disk id.
                rec.auiDiskId[0] = 1;
                rec.auiDiskId[1] = 0;
                return 1024;
            }
            if (code == VXIOC_CMD_GET_PATH_IDS) {
                if (failPathDisks_.count(w[0]) != 0) return 1030;
                uint32_t n = 0;
                for (const TopoPath &p : paths_)
                    if (p.disk == w[0]) w[3 + n++] = p.phyPath;
                w[2] = n;
                return 1024;
            }
            return Answer(code, r);
        };
    }
    // A log file that does not exist reads as no lines, since the stream fails to open and getline
    // ends at once.
    std::vector<std::string> OperLog() const
    {
        std::ifstream in(Under("/opt/Varnex_NVMe/log/oper_log"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    int32_t commonResult_ = 1024;
};

struct IgnoreCase {
    const char *name;
    uint32_t phyStatus;  // 1 active ("Normal")
    std::vector<TopoPath> paths;
    uint8_t flag;
};

TEST_F(PathCheckTest, IgnoreFlagOnlyWhenEveryUsableLogicalPathIsBusy)
{
    // A path row {1, 3, 11, 19} is disk 1, physical path 3, path state 11 and io state 19. That
    // one normal path among busy ones is enough to clear the flag.
    const IgnoreCase cases[] = {
        {"three usable paths all busy", 1, {{0, 3, 11, kBusy}, {1, 3, 11, kBusy}, {2, 3, 11, kBusy}}, 1},
        {"one of them not busy", 1, {{0, 3, 11, kBusy}, {1, 3, 11, 19}, {2, 3, 11, kBusy}}, 0},
        {"no usable logical path", 1, {}, 0},
        {"a physical path that is not normal", 2, {{0, 3, 11, kBusy}}, 0},
    };
    for (const IgnoreCase &c : cases) {
        SCOPED_TRACE(c.name);
        phy_[0].status = c.phyStatus;
        paths_ = c.paths;
        // Requests are cleared for each case, but the operation log is not, so it holds one line
        // per case at the end.
        sent_.clear();
        uint32_t state = 0;
        ASSERT_EQ(INTF_UIL_StartPhyPathCheck("CLI", 3, &state, " pathcheck path_id=3"), 1024);
        EXPECT_EQ(state, 200u);
        // The check goes to the driver whatever the flag is; the flag itself travels in byte 40 of
        // the record.
        ASSERT_EQ(SubCmds(), std::vector<uint32_t>{28});
        const SentRequest *req = nullptr;
        for (const SentRequest &r : sent_)
            if (r.code == VXIOC_CMD_COMMON) req = &r;
        EXPECT_EQ(req->As<VXIOC_DATA_COMMON_ST>().unData.stPathState.uiId, 3u);
        EXPECT_EQ(req->record[40], c.flag);
    }
    const std::vector<std::string> log = OperLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_THAT(log[0], HasSubstr("[set pathcheck path_id=3] [Send path(path id = 3)health check conmand]"));
    EXPECT_THAT(log[0], EndsWith("[1]"));
}

TEST_F(PathCheckTest, FailuresSetStateAndLogTheFailedLine)
{
    uint32_t state = 0;
    // A null state pointer is refused without a log line: the three calls in this test leave two
    // lines.
    EXPECT_EQ(INTF_UIL_StartPhyPathCheck("CLI", 3, nullptr, "x"), 1026);
    EXPECT_EQ(INTF_UIL_StartPhyPathCheck("CLI", 99, &state, " pathcheck path_id=99"), 1030);
    EXPECT_EQ(state, 201u);
    commonResult_ = 1030;
    state = 0;
    EXPECT_EQ(INTF_UIL_StartPhyPathCheck("CLI", 4, &state, " pathcheck path_id=4"), 1031);
    EXPECT_EQ(state, 201u);
    EXPECT_THAT(Bodies(), Contains("Get physical path info by path id {99} fail."));
    EXPECT_THAT(Bodies(), Contains("IOCTL start checking of physical path {4} fail. ret {1031}."));
    const std::vector<std::string> log = OperLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_THAT(log[0], HasSubstr("(path id = 99)"));
    EXPECT_THAT(log[0], EndsWith("[0]"));
    EXPECT_THAT(log[1], EndsWith("[0]"));
}

TEST_F(PathCheckTest, ReliabilityListOfAVlunDiskByDisk)
{
    // Vlun 7 lists disk 1 first, giving path 4 normal, then disk 0, giving path 3 normal and path
    // 4 busy. Path 4 appears twice because each disk reports its own state for it.
    paths_ = {{0, 3, 11, 19}, {0, 4, 11, kBusy}, {1, 4, 11, 19}};
    UIL_LIST_HEAD_T head;
    ASSERT_EQ(INTF_UIL_EnumeratePathReliabilityInfoStart(7, &head), 1024);
    std::vector<std::string> got;
    for (UIL_LIST_HEAD_T *n = head.next; n != &head; n = n->next) {
        const auto *r = reinterpret_cast<UIL_PATH_RELIABILITY_INFO_T *>(n);
        got.push_back(std::to_string(r->uiPathId) + " " + r->pcIoStateName);
    }
    EXPECT_THAT(got, ElementsAre("4 VXIOC_PATH_IO_NORMAL", "3 VXIOC_PATH_IO_NORMAL", "4 VXIOC_PATH_IO_BUSY"));
    INTF_UIL_EnumeratePathReliabilityInfoEnd(&head);
    EXPECT_EQ(head.next, &head);

    // A disk whose path list cannot be read is skipped; an unknown vlun is refused.
    failPathDisks_ = {1};
    ASSERT_EQ(INTF_UIL_EnumeratePathReliabilityInfoStart(7, &head), 1024);
    // Disk 0 alone leaves two nodes, so the third step from the head comes back to it.
    EXPECT_EQ(head.next->next->next, &head);
    INTF_UIL_EnumeratePathReliabilityInfoEnd(&head);
    EXPECT_NE(INTF_UIL_EnumeratePathReliabilityInfoStart(8, &head), 1024);
    EXPECT_EQ(INTF_UIL_EnumeratePathReliabilityInfoStart(7, nullptr), 1026);
}

struct HexCase {
    const char *text;
    // Expected bytes in the order the text gives them, two characters each: "ff01" fills driver
    // and scsi and leaves the other three 0.
    uint8_t driver, scsi, sense, asc, ascq;
};

TEST_F(PathCheckTest, ErrorInjectionBytesFromTheText)
{
    const HexCase cases[] = {
        {"0a1B023f44", 0x0a, 0x1b, 0x02, 0x3f, 0x44},
        {"0A1bZZ3F44", 0x0a, 0x1b, 0x00, 0x3f, 0x44},  // not hexadecimal counts as 0
        {"ff01", 0xff, 0x01, 0, 0, 0},                 // read only up to the terminator
        {"", 0, 0, 0, 0, 0},
    };
    commonResult_ = 1028;
    for (const HexCase &c : cases) {
        SCOPED_TRACE(c.text);
        sent_.clear();
        UIL_OPER_LOG_PARA_T para;
        // The fill makes stale bytes visible: "12" with its terminator and the object type 0 must
        // be written by the call.
        std::memset(&para, 0x55, sizeof(para));
        EXPECT_EQ(INTF_UIL_SetPhyPathIoUnknownError(12, c.text, 0x28, 50, 9, &para), 1031);
        EXPECT_STREQ(para.szValue, "12");
        EXPECT_EQ(para.uiObjType, 0u);
        ASSERT_EQ(sent_.size(), 1u);
        const VXIOC_COMMON_PHYPATH_ERROR_ST &e = sent_[0].As<VXIOC_DATA_COMMON_ST>().unData.stPhyPathError;
        EXPECT_EQ(sent_[0].SubCmd(), 27u);
        EXPECT_EQ(e.uiPhyPathId, 12u);
        EXPECT_EQ(e.uiDriverStaut, c.driver);
        EXPECT_EQ(e.uiScsiStatus, c.scsi);
        EXPECT_EQ(e.uiSenseKey, c.sense);
        EXPECT_EQ(e.uiAsc, c.asc);
        EXPECT_EQ(e.uiAscq, c.ascq);
        EXPECT_EQ(e.uiOpCode, 0x28);
        EXPECT_EQ(e.uiRatio, 50);
        EXPECT_EQ(e.uiCount, 9u);
    }
    std::vector<std::string> info;
    for (const uiatest::TraceLine &l : Lines())
        if (l.level == "INFO") info.push_back(l.body);
    // Four cases with nine lines each; the trace is not cleared between them, so the first nine
    // belong to "0a1B023f44".
    ASSERT_EQ(info.size(), 36u);
    EXPECT_THAT(std::vector<std::string>(info.begin(), info.begin() + 9),
                ElementsAre("stCommonIoData.stPhyPathData.uiPhyPathId = 12", "stCommonIoData.stPhyPathData.uiOpCode = 0x28",
                            "stCommonIoData.stPhyPathData.uiRatio = 0x32", "stCommonIoData.stPhyPathData.uiCount = 9",
                            "stCommonIoData.stPhyPathData.uiDriverStaut = 0x0a",
                            "stCommonIoData.stPhyPathData.uiScsiStatus = 0x1b",
                            "stCommonIoData.stPhyPathData.uiSenseKey = 0x02", "stCommonIoData.stPhyPathData.uiAsc = 0x3f",
                            "stCommonIoData.stPhyPathData.uiAscq = 0x44"));
    EXPECT_THAT(Bodies(), Contains("IOCTL set path {12} io unknownerror fail. ret {1031}."));
    // 15 * 16 + 15 = 255 in either letter case; a character outside the hexadecimal digits is
    // worth 0, which is how "ZZ" became 0x00.
    EXPECT_EQ(UIL_HexPairToByte('F', 'f'), 0xff);
    EXPECT_EQ(UIL_HexCharToValue('g'), 0);
}

}  // namespace
