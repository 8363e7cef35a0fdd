// The event queue and the handling thread with a fake base module behind the misc device: done
// and retried results, the retry wait, merging of events of one device, udev actions, virtual
// disks asking for volume-group activation, the ready flag, and the thread's start and stop.
#include <gmock/gmock.h>

#include <condition_variable>
#include <fcntl.h>

#include <cstring>
#include <filesystem>

#include "udev_activate_lvm.h"
#include "udev_core_env.h"
#include "udev_event_queue.h"
#include "util_log.h"
#include "util_waits.h"

namespace udevcore {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The clock the code under test reads through the hook, in seconds. It is atomic because the tests
// with a handling thread move it while that thread may be reading it.
std::atomic<int64_t> g_now{1000};
int64_t Now() { return g_now.load(); }

class Queue : public Env {
 protected:
    // The clock is set back to 1000 before the hook goes in, so no test starts at the time an
    // earlier one left behind.
    void SetUp() override
    {
        Env::SetUp();
        g_now = 1000;
        UTIL_SetCurrentTimeHook(Now);
    }
    // The requests the fake base module got, from the first-th on: "action text".
    std::vector<std::string> Sent(size_t first = 0) const
    {
        // Works on a copy of the recorded requests. Passing an earlier count as first leaves out
        // what previous cases in the same test have sent.
        std::vector<std::string> out;
        std::vector<FakeBase::Request> all = base_.Requests();
        for (size_t i = first; i < all.size(); ++i) out.push_back(all[i].action + " " + all[i].text);
        return out;
    }
    // Puts the node straight on the work list, past the incoming queue. With no handling thread
    // running, a test then calls UDEV_HandleEvent itself, and each call is exactly one pass.
    static void Put(UdevEventNode *node) { UDEV_ListAddTail(node, &g_udevWorkList); }
};

// The same status can mean different things per action: 1052 and 1061 finish an add but leave a
// remove to be retried, while 1055 and 1056 do the reverse. A failed ioctl (-5) is retried for
// both.
TEST_F(Queue, BaseModuleResultsDecideDoneOrRetry)
{
    struct Case {
        const char *action;
        int status;  // below 0: the ioctl fails
        bool done;
    } cases[] = {
        {"add", 1024, true},    {"add", 1052, true},     {"add", 1061, true},  {"add", 1055, false},
        {"add", 1056, false},   {"add", 1030, false},    {"add", -5, false},   {"remove", 1024, true},
        {"remove", 1055, true}, {"remove", 1056, true},  {"remove", 1052, false}, {"remove", 1061, false},
        {"remove", -5, false},  {"change", 1024, true},  {"change", 1055, true}, {"change", 1056, true},
        {"change", 1030, false}, {"other", 1030, true},
    };
    int minor = 0;
    for (const Case &c : cases) {
        // Each case gets a device number of its own, 259:0 to 259:17, so an answer set for one
        // case cannot reach another.
        const std::string devNum = "259:" + std::to_string(minor++);
        SCOPED_TRACE(std::string(c.action) + " answered " + std::to_string(c.status));
        ClearLog();
        base_.Answer(c.action, devNum, c.status);
        const size_t before = base_.Count();
        Put(Prepared(c.action, devNum));
        UDEV_HandleEvent();
        // Only an add describes the device, with its type, vendor, product and address. The other
        // requests name it by its number alone.
        const std::string text = std::string(c.action) == "add" ? devNum + " nvme VARNEX VX5600 0:0:1:1" : devNum;
        // An unknown action never gets to the base module, so its 1030 goes unused, and the node
        // is dropped instead of being retried.
        if (std::string(c.action) == "other") {
            EXPECT_EQ(base_.Count(), before);
            EXPECT_TRUE(Has("INFO input node action{other} not support."));
        } else {
            // Must be an ASSERT: Sent().back() below needs at least one request.
            ASSERT_EQ(base_.Count(), before + 1);
            EXPECT_EQ(Sent().back(), std::string(c.action) + " " + text);
        }
        if (c.done) {
            EXPECT_THAT(WorkList(), IsEmpty());
        } else {
            // A refused node stays on the work list and is then shown with a trailing 1.
            EXPECT_THAT(WorkList(), ElementsAre(std::string(c.action) + " " + devNum + " 1"));
            EXPECT_TRUE(Has("INFO add retry udev event " + std::string(c.action) + "(" + devNum + ")."));
            // The refused node would otherwise still be on the list when the next case compares
            // it.
            UDEV_DeleteEventList(&g_udevWorkList);
        }
    }
}

TEST_F(Queue, RefusedRequestIsSentAgainAfterTheRetryWait)
{
    base_.Answer("remove", "259:1", 1030);
    Put(Prepared("remove", "259:1"));
    UDEV_HandleEvent();
    ASSERT_EQ(base_.Count(), 1u);
    // The wait is 120 seconds and counts from the latest attempt. Sent at 1000, the request is
    // held at 1119 and repeated at 1120; 1239 is again one second short. At 500 the clock lies
    // before the last attempt, and the request goes out at once.
    struct Step {
        int64_t now;
        size_t sent;  // requests so far
    } steps[] = {{1000, 1}, {1119, 1}, {1120, 2}, {1239, 2}, {500, 3}};  // a clock set back is due at once
    for (const Step &s : steps) {
        SCOPED_TRACE(s.now);
        g_now = s.now;
        UDEV_HandleEvent();
        EXPECT_EQ(base_.Count(), s.sent);
    }
    // A shortened wait; the node that is finally accepted leaves.
    UTIL_SetWaitMs(UTIL_WAIT_UDEV_RETRY, 2000);
    // The last attempt was at 500 and the wait is now 2 seconds, so 501 is too early and 502 is
    // due.
    g_now = 501;
    UDEV_HandleEvent();
    EXPECT_EQ(base_.Count(), 3u);
    base_.Answer("remove", "259:1", 1024);
    g_now = 502;
    UDEV_HandleEvent();
    EXPECT_EQ(base_.Count(), 4u);
    EXPECT_THAT(WorkList(), IsEmpty());
}

TEST_F(Queue, EventsOfOneDeviceMergeToItsNewestState)
{
    const std::string ns = Nvme(0, 1, 1, {{"nsid", "1"}});
    // One node is refused and waits, then an event of the same device comes in. An opposite event
    // (add against remove) replaces the waiting node and is sent at once. A repeated one, or a
    // change behind an add, is neither sent nor kept as a node of its own.
    struct Case {
        const char *what;
        const char *waiting;  // action of the node waiting for its retry
        const char *next;     // action of the udev event that comes
        std::vector<std::string> sent;
        std::vector<std::string> left;
    } cases[] = {
        {"a device back after a failed remove is attached", "remove", "add",
         {"add 259:1 nvme VARNEX VX5600 0:0:1:1"}, {}},
        {"a device gone after a failed add is detached", "add", "remove", {"remove 259:1"}, {}},
        {"a second add waits behind the first", "add", "add", {}, {"add 259:1 1"}},
        {"a second remove waits behind the first", "remove", "remove", {}, {"remove 259:1 1"}},
        {"a change waits behind a pending add", "add", "change", {}, {"add 259:1 1"}},
        {"a change does not drop what comes", "change", "add",
         {"add 259:1 nvme VARNEX VX5600 0:0:1:1"}, {"change 259:1 1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        base_.Answer(c.waiting, "259:1", 1030);
        Put(Prepared(c.waiting, "259:1"));
        UDEV_HandleEvent();
        ASSERT_THAT(WorkList(), ElementsAre(std::string(c.waiting) + " 259:1 1"));
        // Accepted again, because a later case may bring this action as its new event: the second
        // case sends the remove that the first one had refused.
        base_.Answer(c.waiting, "259:1", 1024);
        // Counted after the refused request, so that c.sent holds only what the new event causes.
        const size_t before = base_.Count();
        g_now = 1001;  // the waiting node is not due
        struct udev_device *dev = Event(ns, c.next);
        ASSERT_NE(dev, nullptr);
        Put(Raw(dev));
        UDEV_HandleEvent();
        EXPECT_EQ(Sent(before), c.sent);
        EXPECT_EQ(WorkList(), c.left);
        UDEV_DeleteEventList(&g_udevWorkList);
        g_now = 1000;
    }
    // A change that waits is dropped once an add of its device waits too.
    base_.Answer("add", "259:1", 1030);
    // Both actions are refused, so both nodes end up waiting. The clock stays at 1000 throughout,
    // so neither is due again. The change outlasts the pass that brings the add and goes in the
    // next one, when the add is already waiting.
    base_.Answer("change", "259:1", 1030);
    Put(Prepared("change", "259:1"));
    UDEV_HandleEvent();
    Put(Raw(Event(ns, "add")));
    UDEV_HandleEvent();
    ASSERT_THAT(WorkList(), ElementsAre("change 259:1 1", "add 259:1 1"));
    UDEV_HandleEvent();
    EXPECT_THAT(WorkList(), ElementsAre("add 259:1 1"));
}

TEST_F(Queue, UdevActionsOfRawEvents)
{
    const std::string ns = Nvme(0, 1, 0, {{"nsid", "1"}});
    const std::string sd = tb_->AddScsi({});
    struct Case {
        const char *what;
        std::string path;
        const char *action;
        std::vector<std::string> sent;
        // Empty when no log line is checked.
        std::string line;
    } cases[] = {
        {"add", ns, "add", {"add 259:0 nvme VARNEX VX5600 0:0:1:1"}, ""},
        {"change", ns, "change", {"change 259:0"}, ""},
        {"remove", ns, "remove", {"remove 259:0"}, ""},
        {"move", ns, "move", {}, "WARN udev action{move} is not support."},
        {"change of an sd disk", sd, "change", {}, "ERROR get the device name{sda} of udev device is not support."},
        {"add of an sd disk", sd, "add", {}, "ERROR get the device name{sda} of udev device is not support."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClearLog();
        const size_t before = base_.Count();
        struct udev_device *dev = Event(c.path, c.action);
        ASSERT_NE(dev, nullptr);
        Put(Raw(dev));
        UDEV_HandleEvent();
        EXPECT_EQ(Sent(before), c.sent);
        EXPECT_THAT(WorkList(), IsEmpty());
        if (!c.line.empty()) {
            EXPECT_TRUE(Has(c.line)) << testing::PrintToString(Bodies());
        }
    }
}

TEST_F(Queue, TwoAddsOfANewDeviceInOnePassAreBothSent)
{
    // Controller 1, namespace 2 and minor 7 with nsid 2 become device 259:7 at address 1:0:2:2.
    const std::string ns = Nvme(1, 2, 7, {{"nsid", "2"}});
    struct udev_device *first = Event(ns, "add");
    struct udev_device *second = Event(ns, "add");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // From the first request on, the answer to an add is 1061, which also counts as done, so the
    // second node leaves the list as well.
    base_.onRequest = [this](const FakeBase::Request &) { base_.Answer("add", "259:7", 1061); };
    Put(Raw(first));
    Put(Raw(second));
    UDEV_HandleEvent();
    // Unlike an add that comes while another waits for its retry, the second is not swallowed: the
    // first is already finished when its turn comes.
    EXPECT_THAT(Sent(), ElementsAre("add 259:7 nvme VARNEX VX5600 1:0:2:2", "add 259:7 nvme VARNEX VX5600 1:0:2:2"));
    EXPECT_THAT(WorkList(), IsEmpty());
}

TEST_F(Queue, VirtualDiskAddAsksForVolumeGroupActivation)
{
    // The name varnex is also listed as a character device, with major 254. Only the block entry,
    // 253, matches the disk's MAJOR below.
    WriteFile("/proc/devices", "Character devices:\n 10 misc\n254 varnex\n\nBlock devices:\n253 varnex\n259 blkext\n");
    const std::string vlun = tb_->Add("block", "virtual/block/varnexa", "", {{"dev", "253:0"}},
                                      {{"DEVTYPE", "disk"}, {"MAJOR", "253"}, {"MINOR", "0"}});
    // The change comes first, while nothing has been requested yet, to show that only an add asks
    // for activation.
    struct udev_device *change = Event(vlun, "change");
    Put(Raw(change));
    UDEV_HandleEvent();
    EXPECT_FALSE(UDEV_IsActivateLvmRequested());
    struct udev_device *add = Event(vlun, "add");
    ASSERT_NE(add, nullptr);
    Put(Raw(add));
    UDEV_HandleEvent();
    EXPECT_TRUE(UDEV_IsActivateLvmRequested());
    // The request for activation is all the add leads to: the disk's name is then refused, nothing
    // is sent and no node stays.
    EXPECT_EQ(base_.Count(), 0u);
    EXPECT_THAT(WorkList(), IsEmpty());
    EXPECT_TRUE(Has("INFO get major{253} form /proc/devices."));
    EXPECT_TRUE(Has("ERROR get the device name{varnexa} of udev device is not support."));
}

// A file that was read but has no block line named exactly varnex gives an empty string; a file
// that cannot be read gives nullptr. Callers have to tell the two apart.
TEST_F(Queue, VlunMajorIsTheWholeBlockLineOfVarnex)
{
    struct Case {
        const char *file;  // nullptr: no file
        const char *major; // nullptr: failure
    } cases[] = {
        {"Character devices:\n  1 mem\n\nBlock devices:\n  7 loop\n253 varnex\n", "253"},
        {"Block devices:\n 12 varnex\n", "12"},
        {"Character devices:\n 10 varnex\n\nBlock devices:\n259 blkext\n", ""},
        {"Block devices:\n253 varnexa\n254 xvarnex\n", ""},
        {nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file != nullptr ? c.file : "(no file)");
        // A major once found is kept, so without this the first case's 253 would answer for the
        // cases after it.
        UDEV_ClearVlunMajorCache();
        std::filesystem::remove(Under("/proc/devices"));
        if (c.file != nullptr) WriteFile("/proc/devices", c.file);
        const char *major = UDEV_GetVlunMajorFromFile();
        if (c.major == nullptr) {
            EXPECT_EQ(major, nullptr);
        } else {
            ASSERT_NE(major, nullptr);
            EXPECT_STREQ(major, c.major);
        }
    }
    // Found once, kept: the file is not read again.
    UDEV_ClearVlunMajorCache();
    WriteFile("/proc/devices", "Block devices:\n252 varnex\n");
    EXPECT_STREQ(UDEV_GetVlunMajorFromFile(), "252");
    std::filesystem::remove(Under("/proc/devices"));
    EXPECT_STREQ(UDEV_GetVlunMajorFromFile(), "252");
}

TEST_F(Queue, ThreadWaitsForTheStartListAndTakesItFirst)
{
    EXPECT_EQ(base_.openFlags, O_RDWR | O_CLOEXEC);  // not inherited by the programs run
    ASSERT_EQ(UDEV_CreateHandleThread(), MPI_RET_OK);
    // State 2 is a running thread; after its end the state is 3.
    EXPECT_EQ(UDEV_GetHandleThreadState(), 2);
    // Queued before the start list, yet expected last in the order checked below.
    UDEV_QueueEventNode(Prepared("add", "259:9"));
    // A null node adds nothing to handle and serves only as a wakeup, which must not get the
    // thread past its wait for the start list.
    UDEV_QueueEventNode(nullptr);
    // Nothing is handled before the start list; a short look cannot make this pass wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(base_.Count(), 0u);
    UdevEventNode list;
    UDEV_ListInit(&list);
    UDEV_ListAddTail(Prepared("add", "259:1"), &list);
    UDEV_ListAddTail(Prepared("remove", "259:2"), &list);
    UDEV_QueueEventList(&list);
    // The nodes have moved to the queue, which leaves the caller's head empty, so a head on the
    // stack is enough.
    EXPECT_TRUE(UDEV_ListEmpty(&list));
    ASSERT_TRUE(WaitFor([&] { return base_.Count() == 3; }));
    EXPECT_THAT(Sent(), ElementsAre("add 259:1 nvme VARNEX VX5600 0:0:1:1", "remove 259:2",
                                    "add 259:9 nvme VARNEX VX5600 0:0:1:1"));
}

TEST_F(Queue, NodeQueuedDuringAPassIsHandledRightAfterIt)
{
    std::mutex mu;
    std::condition_variable cv;
    bool inside = false, release = false;
    // Runs on the handling thread and holds it inside the request for 259:1, which keeps the pass
    // open. Requests for other devices go straight through.
    base_.onRequest = [&](const FakeBase::Request &r) {
        if (r.text.rfind("259:1", 0) != 0) return;
        std::unique_lock<std::mutex> g(mu);
        inside = true;
        cv.notify_all();
        cv.wait(g, [&] { return release; });
    };
    // However the test ends, the thread is not left blocked in the fake.
    auto releaseAll = [&] {
        std::lock_guard<std::mutex> g(mu);
        release = true;
        cv.notify_all();
    };
    // Declared after the mutex and the condition variable, so it is destroyed before them and its
    // release still finds both alive, also when an ASSERT returns early.
    struct Guard {
        std::function<void()> fn;
        ~Guard() { fn(); }
    } guard{releaseAll};
    ASSERT_EQ(UDEV_CreateHandleThread(), MPI_RET_OK);
    UdevEventNode list;
    UDEV_ListInit(&list);
    UDEV_ListAddTail(Prepared("add", "259:1"), &list);
    UDEV_QueueEventList(&list);
    {
        // The lock has to end with this block, since releaseAll takes the same mutex.
        std::unique_lock<std::mutex> g(mu);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return inside; }));
    }
    // Its wakeup comes while the thread is busy with the pass.
    UDEV_QueueEventNode(Prepared("remove", "259:2"));
    releaseAll();
    // No further wakeup is sent: the one that came during the pass must not be lost.
    EXPECT_TRUE(WaitFor([&] { return base_.Count() == 2; }));
    EXPECT_THAT(Sent(), ElementsAre("add 259:1 nvme VARNEX VX5600 0:0:1:1", "remove 259:2"));
}

TEST_F(Queue, WaitingNodeRetriesAtAWakeupOnceDue)
{
    UTIL_SetWaitMs(UTIL_WAIT_UDEV_RETRY, 1000);
    base_.Answer("add", "259:4", 1030);
    ASSERT_EQ(UDEV_CreateHandleThread(), MPI_RET_OK);
    UdevEventNode list;
    UDEV_ListInit(&list);
    UDEV_ListAddTail(Prepared("add", "259:4"), &list);
    UDEV_QueueEventList(&list);
    // The log line shows that the refusal has been dealt with. Changing the answer any earlier
    // could let the first request succeed, and no second one would follow.
    ASSERT_TRUE(WaitFor([&] { return Has("INFO add retry udev event add(259:4)."); }));
    base_.Answer("add", "259:4", 1024);
    g_now = 1001;
    // Moving the test clock wakes nobody, so the due node is only looked at once this bare wakeup
    // arrives.
    UDEV_QueueEventNode(nullptr);
    ASSERT_TRUE(WaitFor([&] { return base_.Count() == 2; }));
}

TEST_F(Queue, ThreadStopsWithinASecondAndEndsTheDaemon)
{
    ASSERT_EQ(UDEV_CreateHandleThread(), MPI_RET_OK);
    const auto start = std::chrono::steady_clock::now();
    // Returns only after the thread has ended, so the time measured includes its whole shutdown
    // and the state can be checked right away.
    UDEV_DestoryHandleThread();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(UDEV_GetHandleThreadState(), 3);
    // The end of the handling thread sets the stop flag of the whole program, even when the stop
    // was asked for.
    EXPECT_TRUE(UTIL_IsStopFlagSet());
    EXPECT_TRUE(Has("ERROR udev handle thread run failed."));
    // Stopping again, or a queue taken down after it, is harmless.
    UDEV_DestoryHandleThread();
    // No thread is left to take this node, so it stays in the incoming queue until the next call
    // deletes it.
    UDEV_QueueEventNode(Prepared("add", "259:5"));
    UDEV_DeleteIncomingEvents();
}

}  // namespace
}  // namespace udevcore
