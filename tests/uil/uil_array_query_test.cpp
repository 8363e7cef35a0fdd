// Arrays against a fake driver: the record of one array (text fields, the vendor driver's display
// name, the interface version) with its TPG list, the outcomes of a missing disk or TPG, the list
// of arrays in ascending id without those that fail, and the synchronise request the driver does
// not answer.
#include <gmock/gmock.h>

#include "uil_fake_topology.h"
#include "uil_object_query.h"
#include "uil_tpg_query.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// Sets up a small topology in tables, calls the query functions and compares the filled records,
// return codes and trace lines with it. SetUp refills the arrays, TPGs and paths before each test,
// so a test may change those tables without touching the next one. A start call hands out linked
// lists and the matching end call empties them; the static helpers walk these lists in between.
// Arrays 2 and 7 are complete, while 5 lacks a disk and serves as the one that fails.
class ArrayQueryTest : public uiltest::FakeTopologyEnv {
 protected:
    void SetUp() override
    {
        FakeTopologyEnv::SetUp();
        // The ids stand out of order, so the ascending list checked later is not just the order of
        // this table. Array 5 has a TPG and a path below, which leaves the missing disk as its
        // only gap.
        arrays_ = {{7, {1}}, {2, {0}}, {5, {}}};
        tpgs_ = {{7, 0}, {2, 0}, {2, 1}, {5, 0}};
        phy_ = {{1, 7, 0}, {2, 2, 0}, {3, 2, 1}, {4, 5, 0}};
    }
    // Casts each node straight to its record, which works only while the link is the first member
    // of UIL_ARRAY_INFO_T.
    static std::vector<uint32_t> Ids(UIL_LIST_HEAD_T *head)
    {
        std::vector<uint32_t> out;
        for (UIL_LIST_HEAD_T *n = head->next; n != head; n = n->next)
            out.push_back(reinterpret_cast<UIL_ARRAY_INFO_T *>(n)->uiArrayId);
        return out;
    }
    // Counts until the walk is back at the head, so the record must have been through a call that
    // links the head; one still filled with 0x5A must not be passed.
    static size_t Tpgs(const UIL_ARRAY_INFO_T &a)
    {
        size_t n = 0;
        for (const UIL_LIST_HEAD_T *p = a.stTpgList.next; p != &a.stTpgList; p = p->next) ++n;
        return n;
    }
};

TEST_F(ArrayQueryTest, RecordOfOneArrayWithItsTpgs)
{
    // The length is given because a plain literal would end at the first NUL: 4 + 2 + 3 + 1 + 5 =
    // 15 bytes. The index is the place in the table, so arrays_[1] is array 2.
    arrays_[1].name = std::string("left\0\0mid\0right", 15);
    arrays_[1].driverName = "vendor-own";
    UIL_ARRAY_INFO_T a;
    memset(&a, 0x5A, sizeof(a));
    ASSERT_EQ(INTF_UIL_GetArrayInfoStart(2, &a), 1024);
    EXPECT_EQ(a.uiArrayId, 2u);
    EXPECT_STREQ(a.szArraySn, "2102354VXS10N7000001");
    // The NULs inside the name are dropped instead of ending it. The 12 characters left and 69
    // NULs make up the whole field, so no 0x5A byte survives behind the text.
    EXPECT_EQ(std::string(a.szArrayName, sizeof(a.szArrayName)), "leftmidright" + std::string(69, '\0'));
    EXPECT_STREQ(a.szVendorId, "VARNEX  ");
    EXPECT_STREQ(a.szProductId, "VX5600          ");
    EXPECT_STREQ(a.szRevisionId, "1000");
    EXPECT_STREQ(a.szVendorDriverName, "vendor-own");
    EXPECT_EQ(a.ucIntfVersionMajor, 2);
    EXPECT_EQ(a.ucIntfVersionMinor, 19);
    EXPECT_EQ(a.uiIoRetryTimes, 10u);
    EXPECT_EQ(Tpgs(a), 2u);
    INTF_UIL_GetArrayInfoEnd(&a);
    EXPECT_EQ(Tpgs(a), 0u);

    // The same record is used again, which is fine once the end call has emptied its list. Array 7
    // was given no driver name and gets the default text.
    ASSERT_EQ(INTF_UIL_GetArrayInfoStart(7, &a), 1024);
    EXPECT_STREQ(a.szVendorDriverName, "Vendor-specific(DEFAULT)");
    INTF_UIL_GetArrayInfoEnd(&a);
}

TEST_F(ArrayQueryTest, OutcomesOfOneArray)
{
    UIL_ARRAY_INFO_T a;
    memset(&a, 0x5A, sizeof(a));
    // Unknown to the driver: 3, the record untouched.
    EXPECT_EQ(INTF_UIL_GetArrayInfoStart(9, &a), 3);
    EXPECT_EQ(a.uiArrayId, 0x5A5A5A5Au);
    EXPECT_THAT(Bodies(), Contains("Get Array {9} info fail. Ret {1031}."));
    // No disk: 2, filled, no TPG.
    EXPECT_EQ(INTF_UIL_GetArrayInfoStart(5, &a), 2);
    EXPECT_EQ(a.uiArrayId, 5u);
    EXPECT_EQ(Tpgs(a), 0u);
    EXPECT_THAT(Bodies(), Contains("there is no vlun in Array {5}."));
    // A disk but no TPG: 3.
    tpgs_ = {{2, 0}};
    // The TPG query's own 2 appears only in the trace line; the caller gets 3, so a returned 2
    // keeps meaning an array without a disk.
    EXPECT_EQ(INTF_UIL_GetArrayInfoStart(7, &a), 3);
    EXPECT_EQ(Tpgs(a), 0u);
    EXPECT_THAT(Bodies(), Contains("Get Tpg info of array{7} fail, Ret={2}."));
    // The disk list refused: 3.
    failCodes_ = {VXIOC_CMD_GET_DISK_IDS};
    EXPECT_EQ(INTF_UIL_GetArrayInfoStart(2, &a), 3);
    EXPECT_THAT(Bodies(), Contains("enumerate vlun ids fail."));
    EXPECT_EQ(INTF_UIL_GetArrayInfoStart(2, nullptr), 1026);
}

TEST_F(ArrayQueryTest, ListHoldsTheArraysThatSucceedInAscendingId)
{
    // The null links show that the call itself prepares the head; a caller need not do so.
    UIL_LIST_HEAD_T head = {nullptr, nullptr};
    ASSERT_EQ(INTF_UIL_EnumerateArrayStart(&head), 1024);
    EXPECT_THAT(Ids(&head), ElementsAre(2, 7));
    EXPECT_THAT(Bodies(), Contains("Get Array info fail, array id {5}."));
    EXPECT_EQ(Tpgs(*reinterpret_cast<UIL_ARRAY_INFO_T *>(head.next)), 2u);
    INTF_UIL_EnumerateArrayEnd(&head);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);
    INTF_UIL_EnumerateArrayEnd(&head);  // an empty list stays empty

    arrays_.clear();
    ClearTraceLog();
    ASSERT_EQ(INTF_UIL_EnumerateArrayStart(&head), 2);
    EXPECT_EQ(head.next, &head);
    EXPECT_THAT(Bodies(), Contains("Get no vlun info fail."));

    failCodes_ = {VXIOC_CMD_GET_ARRAY_IDS};
    // When the id query fails the head is not even initialised, so a caller must not walk it after
    // a 3. After a 2, as above, it is a valid empty list.
    UIL_LIST_HEAD_T untouched = {nullptr, nullptr};
    EXPECT_EQ(INTF_UIL_EnumerateArrayStart(&untouched), 3);
    EXPECT_EQ(untouched.next, nullptr);
    EXPECT_EQ(INTF_UIL_EnumerateArrayStart(nullptr), 1026);
    INTF_UIL_EnumerateArrayEnd(nullptr);
    EXPECT_THAT(Bodies(), Contains("Input pointer of array list is NULL."));
}

TEST_F(ArrayQueryTest, SynchroniseIsRefusedByTheDriver)
{
    failCodes_ = {VXIOC_CMD_SYNC_ARRAY_INFO};  // no handler: the transport fails it
    const std::string sn20(20, '7');
    EXPECT_EQ(INTF_UIL_SyncArrayInfo(4, sn20.c_str()), 1030);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].code, 0x81BC4D0Du);
    const auto &rec = sent_[0].As<VXIOC_DATA_ARRAY_INFO_ST>();
    EXPECT_EQ(rec.uiArrayId, 4u);
    EXPECT_EQ(std::string(rec.szArraySn, 20), sn20);
    EXPECT_EQ(rec.ucPad5, 0);
    EXPECT_THAT(Bodies(), Contains("Sync Array Info for ID{4} failed."));
    // Cleared so that the check below proves both bad serial numbers, 21 characters and null, are
    // turned down before a request goes out.
    sent_.clear();
    EXPECT_EQ(INTF_UIL_SyncArrayInfo(4, (sn20 + "7").c_str()), 1026);
    EXPECT_EQ(INTF_UIL_SyncArrayInfo(4, nullptr), 1026);
    EXPECT_TRUE(sent_.empty());
    EXPECT_THAT(Bodies(), Contains("The arraysn buf lenth{21} is invalid."));
}

}  // namespace
