// The array detail and the physical path table against a fake driver: the LUN count of each
// controller, the shared interface modules, and path tables whose widths are measured afresh.
#include <gmock/gmock.h>

#include <sstream>

#include "mpcli_show_array.h"
#include "mpcli_show_path.h"
#include "mpcli_table_width.h"
#include "mpcli_test_env.h"
#include "uil_phypath_query.h"
#include "uil_tpg_query.h"

namespace {

using mpclitest::CliEnv;
using mpclitest::Output;
using ::testing::HasSubstr;

// An array record with TPGs and their physical paths, released at the end.
class ArrayRecord {
 public:
    ArrayRecord()
    {
        rec_.uiArrayId = 0;
        snprintf(rec_.szArrayName, sizeof(rec_.szArrayName), "array0");
        UIL_ListInit(&rec_.stTpgList);
    }
    ~ArrayRecord() { INTF_UIL_GetPhyTpgInfoEnd(&rec_); }
    UIL_TPG_INFO_T &Tpg(uint32_t id, uint32_t lunNum)
    {
        auto *t = static_cast<UIL_TPG_INFO_T *>(calloc(1, sizeof(UIL_TPG_INFO_T)));
        t->uiTpgId = id;
        t->uiTpgState = 1;
        t->uiLunNum = lunNum;
        UIL_ListInit(&t->stPhyPathList);
        UIL_ListAddTail(&t->stList, &rec_.stTpgList);
        return *t;
    }
    static void Path(UIL_TPG_INFO_T &tpg, uint32_t id, uint32_t luns, uint32_t shared = 0)
    {
        auto *p = static_cast<UIL_PATH_INFO_T *>(calloc(1, sizeof(UIL_PATH_INFO_T)));
        p->uiPathId = id;
        p->uiLunNum = luns;
        p->uiSharedCard = shared;
        p->pcStateText = UIL_PATH_TEXT_NORMAL;
        UIL_ListAddTail(&p->stList, &tpg.stPhyPathList);
    }
    UIL_ARRAY_INFO_T rec_{};
};

class MpcliArrayView : public CliEnv {};

// Each controller shows its own largest LUN count, also after a controller with more.
TEST_F(MpcliArrayView, EachControllerItsOwnLunCount)
{
    ArrayRecord a;
    UIL_TPG_INFO_T &t0 = a.Tpg(0, 4);
    ArrayRecord::Path(t0, 0, 4);
    ArrayRecord::Path(t0, 1, 3);
    UIL_TPG_INFO_T &t1 = a.Tpg(1, 2);
    ArrayRecord::Path(t1, 2, 2);
    ArrayRecord::Path(t1, 3, 0);
    ArrayRecord::Path(t1, 4, 5, 1);
    t1.bIsRemote = 1;
    t1.uiTpgState = 0;
    // A controller whose paths all run through a shared module shows no lines of its own.
    UIL_TPG_INFO_T &t2 = a.Tpg(2, 6);
    ArrayRecord::Path(t2, 5, 6, 1);
    // A controller without LUNs is not shown.
    UIL_TPG_INFO_T &t3 = a.Tpg(3, 0);
    ArrayRecord::Path(t3, 6, 0);
    const std::string rule(55, '=');
    EXPECT_EQ(Output([&] { MPCLI_PrintArraysForDetail(&a.rec_); }),
              rule + "\n                  Array#0 Information                  \n" + rule +
                  "\nArray Name     : array0\nArray SN       : \nVendor Name    : \nProduct Name   : \n"
                  "Controller 0\n       Status  : Enable\n       LunCount: 4\n       PathInfo: \n"
                  "                Path0: Normal\n                Path1: Normal\n"
                  "Controller 1\n       Status  : Disable(Remote)\n       LunCount: 2\n       PathInfo: \n"
                  "                Path2: Normal\n"
                  "Shared Interface Modules\n       Status  : Enable\n       LunCount: 6\n       PathInfo: \n"
                  "                Path4: Normal\n                Path5: Normal\n");
}

// A record with only the fields the path table reads.
UIL_PATH_INFO_T *NewPath(uint32_t id, const char *array, const char *check, const char *port)
{
    auto *p = static_cast<UIL_PATH_INFO_T *>(calloc(1, sizeof(UIL_PATH_INFO_T)));
    p->uiPathId = id;
    snprintf(p->szInitiatorWwn, sizeof(p->szInitiatorWwn), "21000024ff000001");
    snprintf(p->szTargetWwn, sizeof(p->szTargetWwn), "2000b0a1c2d30a00");
    snprintf(p->szArrayName, sizeof(p->szArrayName), "%s", array);
    snprintf(p->szCheckState, sizeof(p->szCheckState), "%s", check);
    snprintf(p->szPortLocationDesc, sizeof(p->szPortLocationDesc), "%s", port);
    p->pcStateText = UIL_PATH_TEXT_NORMAL;
    p->uiPortType = 1;
    return p;
}

std::vector<std::string> TextLines(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class MpcliPathView : public CliEnv {};

TEST_F(MpcliPathView, WidthsMeasuredAfreshForEachTable)
{
    UIL_LIST_HEAD_T wide, narrow;
    UIL_ListInit(&wide);
    UIL_ListInit(&narrow);
    UIL_ListAddTail(&NewPath(1, std::string(25, 'a').c_str(), "Init", "")->stList, &wide);
    UIL_PATH_INFO_T *shared = NewPath(2, "array0", "Succeed", "p");
    shared->uiSharedCard = 1;
    UIL_ListAddTail(&shared->stList, &narrow);
    std::vector<std::string> lines = TextLines(Output([&] {
        MPCLI_PrintPhyPathHead(&wide);
        MPCLI_PrintPhyPathInfo(reinterpret_cast<UIL_PATH_INFO_T *>(wide.next));
    }));
    ASSERT_EQ(lines.size(), 3u);
    // Initiator and target are 16 long here: 7+16+25+10+16+10+11+9+7+22.
    EXPECT_EQ(MPCLI_GetTableWidth(), 133u);
    EXPECT_EQ(lines[0], std::string(133, '-'));
    EXPECT_EQ(lines[2].size() + 4, 133u);
    // "Init" and an empty port id are shown as "--".
    EXPECT_THAT(lines[2], HasSubstr("   Normal        --          FC        --    "));
    lines = TextLines(Output([&] {
        MPCLI_PrintPhyPathHead(&narrow);
        MPCLI_PrintPhyPathInfo(shared);
    }));
    EXPECT_EQ(MPCLI_GetTableWidth(), 7u + 16 + 10 + 10 + 16 + 10 + 11 + 9 + 7 + 22);
    EXPECT_EQ(lines[0].size(), MPCLI_GetTableWidth());
    EXPECT_THAT(lines[2], HasSubstr(" 21000024ff000001    array0        --      2000b0a1c2d30a00    Normal      Succeed       FC         p    "));
    INTF_UIL_EnumeratePhyPathEnd(&wide);
    INTF_UIL_EnumeratePhyPathEnd(&narrow);
}

// The I/O count and latency columns are stored only by those views' heads: none has run here.
TEST(MpcliTableWidth, ColumnsNoHeadStoredReadZero)
{
    EXPECT_EQ(MPCLI_GetVlunIdColWidth(), 0u);
    EXPECT_EQ(MPCLI_GetDiskNameColWidth(), 0u);
    EXPECT_EQ(MPCLI_GetPathIdColWidth(), 0u);
}

TEST(MpcliPortType, TextsOfThePortTypes)
{
    const char *texts[] = {"--", "FC", "SAS", "iSCSI", "FCOE", "IB", "RoCE", "--"};
    for (uint32_t t = 0; t < 8; ++t) {
        char buf[128] = {0};
        EXPECT_TRUE(MPCLI_GetFcPortType(t, buf, sizeof(buf)));
        EXPECT_STREQ(buf, texts[t]) << t;
    }
}

}  // namespace
