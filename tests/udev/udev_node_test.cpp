// Event nodes: their unset fields, the release of the udev device they hold, and list splices.
#include <gmock/gmock.h>

#include "udev_core_env.h"
#include "udev_event_node.h"

namespace udevcore {
namespace {

using Nodes = Env;

// The tests work on the event list directly: a circular, doubly linked list whose head is a node
// that carries no entry. Fill starts a head and appends prepared nodes, and Names walks from the
// head until it meets the head again, giving the device numbers in order. Nodes left on a list
// belong to the test, which deletes them singly or with the list.
std::vector<std::string> Names(const UdevEventNode &head)
{
    std::vector<std::string> out;
    for (const UdevEventNode *n = head.next; n != &head; n = n->next) out.push_back(n->devNum);
    return out;
}

// The head is linked to itself first; appending to it needs valid links.
void Fill(UdevEventNode *head, std::initializer_list<const char *> names)
{
    UDEV_ListInit(head);
    for (const char *name : names) UDEV_ListAddTail(Env::Prepared("add", name), head);
}

TEST_F(Nodes, NewNodeHasItsIdentityUnset)
{
    UdevEventNode *n = UDEV_AllocEventNode();
    ASSERT_NE(n, nullptr);
    // A node on no list points to itself both ways, the same state as an empty head.
    EXPECT_EQ(n->next, n);
    EXPECT_EQ(n->prev, n);
    EXPECT_EQ(n->retry, 0);
    EXPECT_EQ(n->retryTime, 0);
    EXPECT_EQ(n->udevDev, nullptr);
    // Zero is a valid host, channel, target or lun, so unset is all bits set.
    for (uint32_t v : {n->host, n->channel, n->target, n->lun}) EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(n->transport, 15u);
    EXPECT_EQ(n->transportId, -1);
    EXPECT_EQ(n->protocol, 0);
    EXPECT_STREQ(n->devNum, "");
    EXPECT_STREQ(n->action, "");
    EXPECT_STREQ(n->devInfo, "");
    UDEV_DeleteEventNode(n);
}

TEST_F(Nodes, DeletingANodeReleasesItsDeviceOnce)
{
    struct udev_device *dev = Device(Nvme(0, 1, 0));
    ASSERT_NE(dev, nullptr);
    UdevEventNode head;
    UDEV_ListInit(&head);
    // The node takes over the extra reference, and the test keeps its own for the check at the
    // end.
    UdevEventNode *n = Raw(udev_device_ref(dev));
    UDEV_ListAddTail(n, &head);
    // Deleting also takes the node out of its list, so no unlinking is needed before it.
    UDEV_DeleteEventNode(n);
    EXPECT_TRUE(UDEV_ListEmpty(&head));
    // The node's reference is gone and the test's own is the last: this release frees it.
    EXPECT_EQ(udev_device_unref(dev), nullptr);
}

TEST_F(Nodes, SplicesMoveWholeListsInOrder)
{
    struct Case {
        const char *what;
        std::initializer_list<const char *> src, dst;
        bool head;
        std::vector<std::string> want;
    } cases[] = {
        {"three at the head of two", {"a", "b", "c"}, {"x", "y"}, true, {"a", "b", "c", "x", "y"}},
        {"three at the tail of two", {"a", "b", "c"}, {"x", "y"}, false, {"x", "y", "a", "b", "c"}},
        {"into an empty list", {"a"}, {}, true, {"a"}},
        {"an empty source at the head", {}, {"x", "y"}, true, {"x", "y"}},
        {"an empty source at the tail", {}, {"x"}, false, {"x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UdevEventNode src, dst;
        Fill(&src, c.src);
        Fill(&dst, c.dst);
        c.head ? UDEV_ListSpliceHead(&src, &dst) : UDEV_ListSpliceTail(&src, &dst);
        EXPECT_EQ(Names(dst), c.want);
        // The nodes are moved, not copied: the source ends as a valid empty list.
        EXPECT_TRUE(UDEV_ListEmpty(&src));
        // The backward walk checks the prev links, which Names does not touch; a splice that
        // joined just the next links would pass the forward check.
        std::vector<std::string> back;
        for (UdevEventNode *n = dst.prev; n != &dst; n = n->prev) back.insert(back.begin(), n->devNum);
        EXPECT_EQ(back, c.want);
        UDEV_DeleteEventList(&dst);
        EXPECT_TRUE(UDEV_ListEmpty(&dst));
    }
}

TEST_F(Nodes, DeletingNoNodeIsAFailedCheck)
{
    UDEV_DeleteEventNode(nullptr);
    std::vector<ToolLine> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "ERROR");
    EXPECT_EQ(lines[0].func, "UDEV_DeleteEventNode");
    // The line number is left open so that edits to the source do not break the test.
    EXPECT_THAT(lines[0].body, ::testing::MatchesRegex(
        R"(\*\*\* Assertion on file "udev_event_node.cpp" function "UDEV_DeleteEventNode" line [0-9]+ exception "node != nullptr")"));
}

}  // namespace
}  // namespace udevcore
