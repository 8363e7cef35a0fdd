// Disk records and the vlun list against a fake driver holding a few disks, their logical paths
// and their vluns: the basic and detail state rules, the TPG groups, a disk whose paths cannot be
// listed, the checks on the driver's text fields, and the order and members of the vlun list.
#include <gmock/gmock.h>

#include <cstring>
#include <map>
#include <set>

#include "uil_disk_query.h"
#include "uil_fake_driver.h"

namespace {

using uiltest::FakeDriverEnv;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Tests fill this by position. Leaving out the last three members, as in {2, 1}, gives an enabled
// path that the detail query reads as Normal.
struct FakePath {
    uint32_t id, tpg;
    uint32_t state = 11, io = 19;
    uint8_t enable = 1;
};

struct FakeDisk {
    VXIOC_DATA_DISK_INFO_ST rec{};
    std::vector<FakePath> paths;
};

// Answer() looks into disks_, vluns_, unlisted_ and pathIdsFail_ at each request, so a test may
// change them between two queries and the next one sees the change.
class DiskQueryTest : public FakeDriverEnv {
 protected:
    void SetUp() override
    {
        FakeDriverEnv::SetUp();
        recordSize_ = [](uint32_t code, const uint8_t *user) {
            const auto *w = reinterpret_cast<const uint32_t *>(user);
            // The id lists vary in length, so the size follows the room stated in the request.
            // Here w[1] ids come after three leading words: 8 ids give (8 + 3) * 4 = 44 bytes.
            if (code == VXIOC_CMD_GET_PATH_IDS) return (w[1] + 3) * 4;
            if (code == VXIOC_CMD_GET_DISK_IDS) return (w[2] + 5) * 4;
            return UIA_IOCTL_RECORD_SIZE(code);
        };
        driver_ = [this](uint32_t code, std::vector<uint8_t> &r) { return Answer(code, r); };
    }

    // A second call for the same id reuses the entry and resets just the fields below; paths,
    // bWwnChanged and bHasDegradedPath keep their earlier values.
    FakeDisk &Disk(uint32_t id, uint32_t vlun, const char *name)
    {
        FakeDisk &d = disks_[id];
        d.rec.uiDiskId = id;
        d.rec.uiVlunId = vlun;
        d.rec.ullCapacity = 1ull << 30;
        d.rec.uiArrayId = 0;
        d.rec.bHasNormalPath = 1;
        memcpy(d.rec.szSn, "6b0102030405060708090a0b0c0d0e0f", 32);
        strcpy(d.rec.szDeviceName, name);
        memcpy(d.rec.szVenDriverName, "kq-default", 10);
        return d;
    }

    int32_t Answer(uint32_t code, std::vector<uint8_t> &r)
    {
        auto *w = reinterpret_cast<uint32_t *>(r.data());
        if (code == VXIOC_CMD_GET_DISK_IDS) {
            uint32_t n = 0;
            // The map runs in ascending id order, so the list does too. A disk in unlisted_ is
            // skipped here but still answers the disk info request below.
            for (const auto &[id, d] : disks_)
                if (unlisted_.count(id) == 0) w[5 + n++] = id;
            w[4] = n;
            return 1024;
        }
        if (code == VXIOC_CMD_GET_DISK_INFO) {
            auto it = disks_.find(w[0]);
            if (it == disks_.end()) return 1030;
            memcpy(r.data(), &it->second.rec, sizeof(it->second.rec));
            return 1024;
        }
        if (code == VXIOC_CMD_GET_PATH_IDS) {
            if (pathIdsFail_) return 1030;
            auto it = disks_.find(w[0]);
            // The count is cleared before the disk is looked up, so an unknown disk gets a
            // successful, empty list rather than a failure.
            w[2] = 0;
            if (it == disks_.end()) return 1024;
            for (const FakePath &p : it->second.paths) w[3 + w[2]++] = p.id;
            return 1024;
        }
        if (code == VXIOC_CMD_GET_PATH_INFO) {
            auto *rec = reinterpret_cast<VXIOC_DATA_PATH_INFO_ST *>(r.data());
            for (const FakePath &p : disks_[rec->uiDiskId].paths) {
                if (p.id != rec->uiPathId) continue;
                rec->uiTpgId = p.tpg;
                rec->uiPathState = p.state;
                rec->uiIoState = p.io;
                rec->bPathEnable = p.enable;
                rec->bPhyPathEnable = 1;
                return 1024;
            }
            return 1030;
        }
        if (code == VXIOC_CMD_GET_VLUN_INFO) {
            auto *rec = reinterpret_cast<VXIOC_DATA_VLUN_INFO_ST *>(r.data());
            // On a hit the whole record is replaced, the requested uiVlunId included, so the
            // caller cannot read the id back from the answer.
            auto it = vluns_.find(rec->uiVlunId);
            if (it == vluns_.end()) return 1031;
            *rec = it->second;
            return 1024;
        }
        return 1031;
    }

    // "<id>:<tpg>:<text>" per path, groups in order.
    static std::vector<std::string> Groups(const UIL_DISK_INFO_T &d)
    {
        std::vector<std::string> out;
        // The list is circular: the walk ends on coming back to the head, and an empty list, whose
        // head points to itself, yields nothing. The casts below hold because the link sits at the
        // start of each element.
        for (UIL_LIST_HEAD_T *g = d.stTpgGroupList.next; g != &d.stTpgGroupList; g = g->next) {
            auto *group = reinterpret_cast<UIL_DISK_TPG_T *>(g);
            for (UIL_LIST_HEAD_T *n = group->stPathList.next; n != &group->stPathList; n = n->next) {
                auto *p = reinterpret_cast<UIL_PATH_INFO_T *>(n);
                EXPECT_EQ(p->uiTpgId, group->uiTpgId);
                out.push_back(std::to_string(p->uiPathId) + ":" + std::to_string(group->uiTpgId) + ":" +
                              p->pcStateText);
            }
        }
        return out;
    }

    std::map<uint32_t, FakeDisk> disks_;
    std::map<uint32_t, VXIOC_DATA_VLUN_INFO_ST> vluns_;
    std::set<uint32_t> unlisted_;  // disks the disk id list leaves out (second aggregate members)
    bool pathIdsFail_ = false;
};

TEST_F(DiskQueryTest, DetailGroupsPathsByTpg)
{
    FakeDisk &d = Disk(0, 0, "varnexa");
    // The TPGs are listed as 1, 0, 1, so the expected result shows that groups come out by TPG id,
    // not by first appearance. Paths 2 and 6 stay in their listed order inside group 1.
    d.paths = {{2, 1}, {4, 0}, {6, 1}};
    UIL_DISK_INFO_T info;
    ASSERT_EQ(INTF_UIL_GetDiskDetailInfoStart(0, &info), 1024);
    EXPECT_THAT(Groups(info), ElementsAre("4:0:Normal", "2:1:Normal", "6:1:Normal"));
    // The disk record's own counts were left at 0, so the 3 has to come from the listed paths. The
    // usable count is not worked out from them and stays 0.
    EXPECT_EQ(info.uiPathCount, 3u);
    EXPECT_EQ(info.uiUsablePathCount, 0u);
    EXPECT_STREQ(info.pcState, "Normal");
    EXPECT_STREQ(info.szVendorDriverName, "Vendor-specific(DEFAULT)");
    INTF_UIL_GetDiskDetailInfoEnd(&info);
    EXPECT_TRUE(UIL_ListEmpty(&info.stTpgGroupList));
    INTF_UIL_GetDiskDetailInfoEnd(&info);  // a second release finds nothing
}

TEST_F(DiskQueryTest, DetailStateFollowsThePaths)
{
    // Disk() sets bHasNormalPath to 1 for all cases, so the differing states must come from the
    // paths: one normal path is enough for Normal, otherwise a degraded one gives Degraded,
    // otherwise Fault. A changed WWN overrides this with Unavailable and turns the degraded path's
    // text into Fault, while the disabled path still reads Disable.
    struct Case {
        const char *what;
        std::vector<FakePath> paths;
        uint8_t wwnChanged;
        const char *state;
        std::vector<std::string> texts;
    } cases[] = {
        {"all disabled", {{1, 0, 11, 19, 0}, {2, 1, 11, 19, 0}}, 0, "Fault", {"1:0:Disable", "2:1:Disable"}},
        {"one degraded", {{1, 0, 15, 19}, {2, 0, 11, 24}}, 0, "Degraded",
         {"1:0:Fault", "2:0:I/O timeout degradation"}},
        {"one normal", {{1, 0, 11, 24}, {2, 0, 11, 20}}, 0, "Normal",
         {"1:0:I/O timeout degradation", "2:0:Normal"}},
        {"WWN changed", {{1, 0, 11, 19, 0}, {2, 0, 11, 24}}, 1, "Unavailable", {"1:0:Disable", "2:0:Fault"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeDisk &d = Disk(0, 0, "varnexa");
        d.paths = c.paths;
        d.rec.bWwnChanged = c.wwnChanged;
        UIL_DISK_INFO_T info;
        ASSERT_EQ(INTF_UIL_GetDiskDetailInfoStart(0, &info), 1024);
        EXPECT_STREQ(info.pcState, c.state);
        EXPECT_EQ(Groups(info), c.texts);
        INTF_UIL_GetDiskDetailInfoEnd(&info);
    }
}

TEST_F(DiskQueryTest, DiskWhosePathsCannotBeListed)
{
    Disk(0, 0, "varnexa").paths = {{1, 0}};
    // The query still succeeds when the path list fails; the loss shows in the empty group list,
    // the zero count, the Fault state and the trace log.
    pathIdsFail_ = true;
    UIL_DISK_INFO_T info;
    ASSERT_EQ(INTF_UIL_GetDiskDetailInfoStart(0, &info), 1024);
    EXPECT_TRUE(UIL_ListEmpty(&info.stTpgGroupList));
    EXPECT_EQ(info.uiPathCount, 0u);
    EXPECT_STREQ(info.pcState, "Fault");
    EXPECT_THAT(Bodies(), Contains("Enumerate disk path fail, disk id {0}."));
    INTF_UIL_GetDiskDetailInfoEnd(&info);
    // No logical path at all reads the same.
    pathIdsFail_ = false;
    Disk(0, 0, "varnexa").paths.clear();
    ASSERT_EQ(INTF_UIL_GetDiskDetailInfoStart(0, &info), 1024);
    EXPECT_STREQ(info.pcState, "Fault");
    INTF_UIL_GetDiskDetailInfoEnd(&info);
}

// The basic query goes by the record's flags: normal wins over degraded, neither gives Fault, and
// a changed WWN overrides both. That last case also forces the usable count from 3 to 0 while the
// path count stays 4.
TEST_F(DiskQueryTest, BasicStateRules)
{
    struct Case {
        uint8_t normal, degraded, wwnChanged;
        const char *state;
        uint32_t usable;
    } cases[] = {
        {1, 1, 0, "Normal", 3}, {0, 1, 0, "Degraded", 3}, {0, 0, 0, "Fault", 3}, {1, 0, 1, "Unavailable", 0},
    };
    for (const Case &c : cases) {
        FakeDisk &d = Disk(0, 0, "varnexa");
        d.rec.bHasNormalPath = c.normal;
        d.rec.bHasDegradedPath = c.degraded;
        d.rec.bWwnChanged = c.wwnChanged;
        d.rec.uiPathCount = 4;
        d.rec.uiUsablePathCount = 3;
        UIL_DISK_INFO_T info;
        ASSERT_EQ(UIL_GetDiskBasicInfoStart(0, &info), 1024);
        EXPECT_STREQ(info.pcState, c.state);
        EXPECT_EQ(info.uiPathCount, 4u);
        EXPECT_EQ(info.uiUsablePathCount, c.usable);
    }
}

TEST_F(DiskQueryTest, DriverTextFieldsAreCheckedWithinTheirWidths)
{
    UIL_DISK_INFO_T info;
    memset(&info, 0x5A, sizeof(info));
    EXPECT_EQ(UIL_GetDiskBasicInfoStart(9, &info), 1);  // no such disk: the record untouched
    EXPECT_EQ(reinterpret_cast<uint8_t *>(&info)[0], 0x5A);
    EXPECT_THAT(Bodies(), Contains("Querry disk info by ioctl fail, disk id {9}."));

    FakeDisk &d = Disk(0, 0, "varnexa");
    // The last of the 32 digits is the one spoiled, which a check stopping one short would miss.
    // The fake driver answers 1024 here, so the 1030 comes from the check.
    d.rec.szSn[31] = '|';
    EXPECT_EQ(UIL_GetDiskBasicInfoStart(0, &info), 1030);
    EXPECT_EQ(INTF_UIL_GetDiskDetailInfoStart(0, &info), 1030);
    EXPECT_THAT(Bodies(), Contains("Query disk sn contains invalid characters."));
    // A refused character behind the WWN's field is not the WWN's.
    d.rec.szSn[31] = 'f';
    d.rec.aucPad4[0] = '|';
    memset(d.rec.szDeviceName, 'v', sizeof(d.rec.szDeviceName));  // no terminator
    d.rec.uiCapability = 7;
    ASSERT_EQ(UIL_GetDiskBasicInfoStart(0, &info), 1024);
    // The name filled its driver field to the last byte, so this holds only if the copy has a
    // terminator of its own after 40 characters.
    EXPECT_EQ(std::string(info.szDeviceName), std::string(40, 'v'));
    EXPECT_STREQ(info.szWwn, "6b0102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(info.uiArrayCapability, 7u);
    EXPECT_EQ(UIL_GetDiskBasicInfoStart(0, nullptr), 1026);
}

TEST_F(DiskQueryTest, VlunListInVlunIdOrderWithBothMembersOfAnAggregate)
{
    Disk(1, 20, "varnexc");
    Disk(2, 10, "varnexb");
    Disk(3, 30, "varnexd").rec.uiArrayId = 1;
    Disk(4, 20, "varnexc").rec.uiArrayId = 1;  // the first member of vlun 20
    Disk(5, 40, "varnexe");                    // its vlun is gone
    // uiVlunId and auiDiskId stay 0 here, yet the list must show vlun 10 with disk 2, so for a
    // single-disk vlun both ids have to come from the disk side.
    vluns_[10] = {};
    vluns_[10].ucVlunType = 37;
    vluns_[10].uiDiskCount = 1;
    vluns_[20] = {};
    vluns_[20].ucVlunType = 38;
    vluns_[20].uiDiskCount = 2;
    vluns_[20].auiDiskId[0] = 4;
    vluns_[20].auiDiskId[1] = 1;
    vluns_[30] = vluns_[10];
    // Disk 4 can now be found just through vlun 20's record. The expected 4@1:1@0 also keeps that
    // record's order, 4 before 1, instead of ascending ids.
    unlisted_ = {4};
    testing::internal::CaptureStdout();
    UIL_LIST_HEAD_T head;
    ASSERT_EQ(INTF_UIL_EnumerateVLunStart(0x7FFFFFFF, &head), 1024);
    // A missing vlun does not fail the enumeration: it is left out and named on standard output,
    // and its disk 5 is named in the trace log.
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("The VLUN whose ID is 40 does not exist.\n"));
    std::vector<std::string> got;
    for (UIL_LIST_HEAD_T *n = head.next; n != &head; n = n->next) {
        const auto &v = *reinterpret_cast<UIL_VLUN_PRIMARY_INFO_T *>(n);
        std::string s = std::to_string(v.uiVlunId) + ":" + std::to_string(v.ucVlunType) + ":" +
                        std::to_string(v.uiDiskCount) + ":" + v.szDeviceName;
        for (uint32_t i = 0; i < v.uiDiskCount; ++i) s += ":" + std::to_string(v.uiDiskId[i]) + "@" + std::to_string(v.uiArrayId[i]);
        got.push_back(s);
    }
    EXPECT_THAT(got, ElementsAre("10:37:1:varnexb:2@0", "20:38:2:varnexc:4@1:1@0", "30:37:1:varnexd:3@1"));
    EXPECT_THAT(Bodies(), Contains("Get vlun primary info fail, disk id {5}."));
    INTF_UIL_EnumerateVLunEnd(&head);
    EXPECT_TRUE(UIL_ListEmpty(&head));

    // Finding no vlun returns 2 instead of 1024, but the head must still be a valid empty list, so
    // that the End call works either way.
    disks_.clear();
    EXPECT_EQ(INTF_UIL_EnumerateVLunStart(0, &head), 2);
    EXPECT_TRUE(UIL_ListEmpty(&head));
    INTF_UIL_EnumerateVLunEnd(&head);
    EXPECT_THAT(Bodies(), Contains("Get no vlun info fail."));
}

TEST_F(DiskQueryTest, SortVlunListEndsForAnyId)
{
    // Sized up front because the list links point into the elements; growing the vector later
    // could move them and leave the links dangling.
    std::vector<UIL_VLUN_PRIMARY_INFO_T> nodes(5);
    const uint32_t ids[] = {16384, 5, 20000, 3, 5};
    UIL_LIST_HEAD_T head;
    UIL_ListInit(&head);
    for (size_t i = 0; i < 5; ++i) {
        nodes[i] = {};
        nodes[i].uiVlunId = ids[i];
        nodes[i].uiDiskCount = static_cast<uint32_t>(i);  // tells equal ids apart
        UIL_ListAddTail(&nodes[i].stList, &head);
    }
    // The sort has to be stable: the two ids 5 come out as 5/1 before 5/4, the order they were
    // added in.
    UIL_SortVlunList(&head);
    std::vector<std::string> got;
    for (UIL_LIST_HEAD_T *n = head.next; n != &head; n = n->next) {
        const auto &v = *reinterpret_cast<UIL_VLUN_PRIMARY_INFO_T *>(n);
        got.push_back(std::to_string(v.uiVlunId) + "/" + std::to_string(v.uiDiskCount));
    }
    EXPECT_THAT(got, ElementsAre("3/3", "5/1", "5/4", "16384/0", "20000/2"));
    UIL_SortVlunList(nullptr);
}

}  // namespace
