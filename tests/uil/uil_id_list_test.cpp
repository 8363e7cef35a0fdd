// The id-list members against a fake control device that enlarges each record by its capacity
// word as the driver does: the header each member sends, its answer to a failed request and to a
// count above its capacity (buffer released, pointer none), and the order of the ids it returns.
#include <gmock/gmock.h>

#include <functional>

#include "uil_fake_driver.h"
#include "uil_id_list.h"

namespace {

using uiltest::FakeDriverEnv;
using ::testing::Contains;
using ::testing::ElementsAre;

// Each row describes one Start/End pair by word offsets instead of by record type, so the same
// tests can run over every kind of id list. The fixture's fake device sizes and fills the record
// from these offsets, and the tests read the returned record through them. A record is headerWords
// words of header followed by capacity ids, and the other word fields index into that header.
struct Member {
    const char *name;
    uint32_t code;
    uint32_t headerWords;
    uint32_t capacityWord;
    uint32_t countWord;
    uint32_t capacity;
    std::vector<std::pair<uint32_t, uint32_t>> selectors;  // word, value sent
    // What the Start returns when the driver fails the request. It differs between members (1, 3,
    // 21 or 1031), while a count above the capacity gives 1025 for each of them.
    int32_t requestFail;
    const char *requestText;
    bool sorted;
    // Runs the Start and returns its result, the record (or NULL) and the End.
    std::function<int32_t(void **)> start;
    std::function<void(void *)> end;
};

// T is deduced from the End passed in, so each row hands its record back as the type that End
// expects while the table itself stores only void pointers.
template <typename T>
std::function<void(void *)> EndOf(void (*end)(T *))
{
    return [end](void *p) { end(static_cast<T *>(p)); };
}

// The size bits of each code cover the header and a single id: 0x80104D0B holds 0x010, 16 bytes,
// which is (3 + 1) words. The full record is larger, so its length has to come from the capacity
// word. A new row must keep its code, headerWords and word offsets in step.
std::vector<Member> Members()
{
    return {
        {"arrays", 0x80104D0B, 3, 0, 2, 128, {}, 3, "Query Array Ids by IOCTL fail. ret {1031}.", true,
         [](void **p) { return INTF_UIL_EnumerateArrayIdsStart(reinterpret_cast<VXIOC_DATA_ARRAY_IDS_ST **>(p)); },
         EndOf(INTF_UIL_EnumerateArrayIdsEnd)},
        {"disks", 0x80184D15, 5, 2, 4, 16384, {{0, 7}, {1, 0}}, 1, "Querry vlun ids by ioctl fail.", true,
         [](void **p) { return INTF_UIL_EnumerateArrayDiskIdsStart(7, reinterpret_cast<VXIOC_DATA_DISK_IDS_ST **>(p)); },
         EndOf(INTF_UIL_EnumerateDiskIdsEnd)},
        {"phypath disks", 0x80184D16, 5, 2, 4, 16384, {{0, 0}, {1, 9}}, 1, "Querry vlun ids by ioctl fail.", true,
         [](void **p) { return INTF_UIL_EnumeratePhyPathDiskIdsStart(9, reinterpret_cast<VXIOC_DATA_DISK_IDS_ST **>(p)); },
         EndOf(INTF_UIL_EnumerateDiskIdsEnd)},
        {"vluns", 0x80144D19, 4, 1, 3, 16384, {{0, 0x7FFFFFFF}, {2, 0}}, 1, "Querry vlun ids by ioctl fail.", true,
         [](void **p) {
             return INTF_UIL_EnumerateArrayVlunIdsStart(0x7FFFFFFF, reinterpret_cast<VXIOC_DATA_VLUN_IDS_ST **>(p));
         },
         EndOf(INTF_UIL_EnumerateVlunIdsEnd)},
        {"changed vluns", 0x80144D19, 4, 1, 3, 16384, {{0, 0x7FFFFFFF}, {2, 0x30B5}}, 1,
         "Querry vlun ids by ioctl fail.", false,
         [](void **p) {
             // Shares the code and layout of the row above. Only word 2, 0x30B5 instead of 0, sets
             // the request apart, and the ids must stay in the driver's order.
             return INTF_UIL_EnumerateChangeCYVlunIdsStart(0x7FFFFFFF, reinterpret_cast<VXIOC_DATA_VLUN_IDS_ST **>(p));
         },
         EndOf(INTF_UIL_EnumerateVlunIdsEnd)},
        {"paths", 0x80104D1F, 3, 1, 2, 128, {{0, 4}}, 1031, "Query path ids by ioctl fail.", true,
         [](void **p) { return UIL_EnumeratePathIdsStart(4, reinterpret_cast<VXIOC_DATA_PATH_IDS_ST **>(p)); },
         EndOf(UIL_EnumeratePathIdsEnd)},
        {"phypaths", 0x80144D29, 4, 1, 2, 4096, {{0, 3}}, 21, "Querry physical path ids by ioctl fail, array id {3}.",
         true, [](void **p) { return UIL_EnumeratePhyPathIdsStart(3, reinterpret_cast<VXIOC_DATA_PHYPATH_IDS_ST **>(p)); },
         EndOf(UIL_EnumeratePhyPathIdsEnd)},
        {"tpgs", 0x80104D3C, 3, 1, 2, 32, {{0, 3}}, 1031, "Query tpg ids by ioctl fail.", true,
         [](void **p) { return UIL_EnumerateTpgIdsStart(3, reinterpret_cast<VXIOC_DATA_TPG_IDS_ST **>(p)); },
         EndOf(UIL_EnumerateTpgIdsEnd)},
        {"tpg paths", 0x801C4D3D, 6, 2, 4, 4096, {{0, 3}, {1, 1}}, 1031, "Query tpg info by ioctl fail.", true,
         [](void **p) { return UIL_EnumerateTpgStart(3, 1, reinterpret_cast<VXIOC_DATA_TPG_INFO_ST **>(p)); },
         EndOf(UIL_EnumerateTpgEnd)},
    };
}

class IdListTest : public FakeDriverEnv {
 protected:
    void SetUp() override
    {
        FakeDriverEnv::SetUp();
        // Every id list is copied in at (capacity + header) words.
        recordSize_ = [this](uint32_t code, const uint8_t *user) {
            // Read when a request arrives, not in SetUp, so a test has to point current at its
            // Member before calling a Start that reaches the driver.
            const Member &m = *current;
            EXPECT_EQ(code, m.code);
            // The capacity is taken from the header the caller sent, not from the table, so a
            // Start that sends a wrong one also gets a wrong record size. For arrays this is (128
            // + 3) * 4 = 524 bytes.
            return (reinterpret_cast<const uint32_t *>(user)[m.capacityWord] + m.headerWords) * 4;
        };
    }
    // Answers with these ids (in this order) and count.
    void Answer(const Member &m, std::vector<uint32_t> ids, uint32_t count)
    {
        // The Member is captured by reference and must outlive the requests answered here; ids and
        // count are copied. The count is separate from the ids so that a test can report more ids
        // than it writes.
        driver_ = [&m, ids, count](uint32_t, std::vector<uint8_t> &r) {
            auto *w = reinterpret_cast<uint32_t *>(r.data());
            w[m.countWord] = count;
            for (size_t i = 0; i < ids.size(); ++i) w[m.headerWords + i] = ids[i];
            return 1024;
        };
    }
    const Member *current = nullptr;
};

TEST_F(IdListTest, EachMemberSendsItsHeaderAndSortsItsIds)
{
    // The loop keeps the temporary vector alive until it ends, which keeps both current and the
    // reference held by the driver valid.
    for (const Member &m : Members()) {
        SCOPED_TRACE(m.name);
        current = &m;
        // Requests accumulate in sent_, so without this the check for exactly one request would
        // fail from the second member on.
        sent_.clear();
        // Neither ascending nor descending, so a sorted result cannot be confused with an
        // untouched or a reversed one.
        Answer(m, {9, 2, 5}, 3);
        void *rec = nullptr;
        ASSERT_EQ(m.start(&rec), 1024);
        ASSERT_NE(rec, nullptr);
        ASSERT_EQ(sent_.size(), 1u);
        const auto *sent = reinterpret_cast<const uint32_t *>(sent_[0].record.data());
        EXPECT_EQ(sent_[0].record.size(), (m.capacity + m.headerWords) * 4);
        EXPECT_EQ(sent[m.capacityWord], m.capacity);
        for (const auto &[word, value] : m.selectors) EXPECT_EQ(sent[word], value) << word;
        const auto *words = static_cast<const uint32_t *>(rec);
        EXPECT_EQ(words[m.countWord], 3u);
        const std::vector<uint32_t> got(words + m.headerWords, words + m.headerWords + 3);
        const std::vector<uint32_t> sorted = {2, 5, 9};
        const std::vector<uint32_t> asSent = {9, 2, 5};
        EXPECT_EQ(got, m.sorted ? sorted : asSent);
        // After a successful Start the record belongs to the caller, who gives it back through the
        // matching End.
        m.end(rec);
    }
}

TEST_F(IdListTest, FailuresReleaseTheBufferAndClearThePointer)
{
    for (const Member &m : Members()) {
        SCOPED_TRACE(m.name);
        current = &m;
        // Several members trace the same text, so a message left by an earlier row would otherwise
        // satisfy the check for this one.
        ClearTraceLog();
        driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1030; };
        // A non-null start value, so that finding nullptr afterwards proves the Start wrote the
        // pointer.
        void *rec = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(m.start(&rec), m.requestFail);
        EXPECT_EQ(rec, nullptr);
        EXPECT_THAT(Bodies(), Contains(m.requestText));

        // A driver that reports more than it was offered.
        Answer(m, {}, m.capacity + 1);
        rec = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(m.start(&rec), 1025);
        EXPECT_EQ(rec, nullptr);
        // Exactly the capacity is accepted.
        Answer(m, {}, m.capacity);
        // The limit is inclusive: for tpgs a count of 32 passes here, where 33 was refused just
        // above.
        ASSERT_EQ(m.start(&rec), 1024);
        m.end(rec);
    }
}

TEST_F(IdListTest, NullOutPointers)
{
    // The result for a null out pointer is not uniform: two of these calls give 1026 and three
    // give 1030. Five calls leave only four messages, so one of them refuses without a trace.
    EXPECT_EQ(INTF_UIL_EnumerateArrayIdsStart(nullptr), 1026);
    EXPECT_EQ(INTF_UIL_EnumeratePhyPathDiskIdsStart(1, nullptr), 1026);
    EXPECT_EQ(INTF_UIL_EnumerateArrayDiskIdsStart(1, nullptr), 1030);
    EXPECT_EQ(INTF_UIL_EnumerateArrayVlunIdsStart(1, nullptr), 1030);
    EXPECT_EQ(INTF_UIL_EnumerateChangeCYVlunIdsStart(1, nullptr), 1030);
    EXPECT_TRUE(sent_.empty());
    EXPECT_THAT(Bodies(), ElementsAre("The input pointer to pointer to array ids is NULL.",
                                      "Para pointer can't be null.", "Para pointer can't be null.",
                                      "Para pointer can't be null."));
    INTF_UIL_EnumerateArrayIdsEnd(nullptr);
    INTF_UIL_EnumerateDiskIdsEnd(nullptr);
    EXPECT_THAT(Bodies(), Contains("Input pointer of disk ids is NULL."));
}

TEST_F(IdListTest, ArrayIdsIntoTheCallersArray)
{
    // Kept in a local because current and the driver's answer both refer to its first element for
    // the rest of the test.
    const std::vector<Member> members = Members();
    current = &members[0];
    Answer(members[0], {7, 2, 5}, 3);
    uint32_t ids[4] = {99, 99, 99, 99};
    uint32_t count = 42;
    // Room for two ids when three exist: the call fails as a whole, leaving both the array and the
    // count as they were instead of returning a part.
    EXPECT_EQ(INTF_UIL_EnumerateArrayIds(ids, 2, &count), 1038);
    EXPECT_THAT(ids, ElementsAre(99, 99, 99, 99));
    EXPECT_EQ(count, 42u);
    EXPECT_THAT(Bodies(), Contains("Input buffer isn't enough."));
    EXPECT_EQ(INTF_UIL_EnumerateArrayIds(ids, 3, &count), 1024);
    // The fourth element still holds 99, which shows that nothing is written past the three ids.
    EXPECT_THAT(ids, ElementsAre(2, 5, 7, 99));
    EXPECT_EQ(count, 3u);
    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1030; };
    // The same 3 that the arrays row expects from its Start, so the failure result passes through
    // to this caller.
    EXPECT_EQ(INTF_UIL_EnumerateArrayIds(ids, 3, &count), 3);
    EXPECT_THAT(Bodies(), Contains("Enumerate array ids fail."));
}

}  // namespace
