// The aggregated vlun details and start migration on SANs whose second array pairs its LUN 1
// with LUN 1 of array0, as a TwinSite pair or as a migration (array1's LUN the target). Each case
// waits until both members are attached on all their paths.
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "admin_object_env.h"
#include "khost/clock.h"

namespace admintest {
namespace {

using testproc::AsRoot;
using testproc::Result;
using testproc::RunCommand;

// The whole output of a command that succeeds; the tests compare it with equality, so the closing
// newline counts.
const std::string kOk = "Succeeded in executing the command.\n";
// The rule above and below the title. Its 55 characters equal the title line the tests build: 18
// spaces, the 18 characters of "VLUN#0 Information" and 19 spaces.
const std::string kEq(55, '=');

class AdminPairE2e : public AdminObjectHost {
 protected:
    // The pair's vlun 0 with both members attached on all their paths, and a user configuration
    // for the verbose lines.
    std::string WaitPair(const char *field)
    {
        std::ofstream(root_ + "/etc/dozi_rod_uded.xml")
            << "<?xml version=\"1.0\"?>\n<vxcfg><common><workingmode>0</workingmode>"
               "<loadbalancemode>round-robin</loadbalancemode></common><array/><lun/></vxcfg>\n";
        // The field name decides the kind of pair: "twin" gives the TwinSite vlun and
        // "migrate_from" the migration.
        const nlohmann::json san = PairedSan(field);
        BuildRoad(&san);
        std::string detail;
        // The lambda writes each poll's output into detail, so after a timeout the caller still
        // gets the last view and the failure can print it.
        const bool settled = WaitUntil([&] {
            detail = Admin({"show", "vlun", "id=0", "type=all"}).out;
            // The first count pins the two member states by their exact padding. The second takes
            // every line ending in Normal, those two included: 2 members and 8 + 4 paths make 14.
            // Fewer means that a member or a path is still missing or not yet normal.
            return Count(detail, "    Status            : Normal\n") == 2 &&
                   Count(detail, " : Normal\n") == 2 + 8 + 4;
        });
        // An ASSERT cannot be used in a function that returns a value, so this only records the
        // failure. The tests call HasFailure() right after WaitPair and stop there.
        EXPECT_TRUE(settled) << detail;
        return detail;
    }
    // The heading of the detail up to the member blocks.
    static std::string Heading(const std::string &detail)
    {
        // "Infomation" is spelled as the program prints it. With no member block find() gives npos
        // and the whole detail is returned, so an exact comparison of the heading fails and shows
        // everything.
        return detail.substr(0, detail.find("Aggregation Member#0 Infomation\n"));
    }
};

TEST_F(AdminPairE2e, TwinSiteDetailAndSuspension)
{
    const std::string detail = WaitPair("twin");
    ASSERT_FALSE(HasFailure());
    const std::string title = std::string(18, ' ') + "VLUN#0 Information" + std::string(19, ' ');
    const std::string head = Heading(detail);
    // Only the lines before WorkingMode are compared exactly; from the rest of the heading just
    // the presence of the primary's serial number line is checked.
    EXPECT_EQ(head.substr(0, head.find("    WorkingMode            : ")),
              kEq + "\n" + title + "\n" + kEq + "\n" +
                  "Disk                     : varnexa\n"
                  "Manual IO Suspension     : Off\n"
                  "Aggregation Type         : Twin Site\n"
                  "Aggregation Specific Attribution\n")
        << detail;
    EXPECT_NE(head.find("\n    Primary Array SN       : "), std::string::npos) << detail;
    // In a TwinSite pair neither member has a role of its own, so both blocks print N/A; a
    // migration prints the target and source device here.
    EXPECT_EQ(Count(detail, "    Aggregation Specific Attribution : N/A\n"), 2u) << detail;
    EXPECT_NE(detail.find("Aggregation Member#0 Infomation\n    Name              : "), std::string::npos);
    EXPECT_NE(detail.find("Aggregation Member#1 Infomation\n    Name              : "), std::string::npos);
    EXPECT_NE(detail.find("    Array SN          : 2102354VXS10N7000002\n"), std::string::npos) << detail;
    EXPECT_NE(detail.find("    Controller A\n    Path "), std::string::npos) << detail;

    const std::string verbose = Admin({"show", "vlun", "id=0", "type=all", "verbose"}).out;
    // The newline before each label ties it to the start of a line, which tells these verbose
    // lines from indented ones.
    EXPECT_NE(verbose.find("\nTwinSite Primary Array SN : "), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("\nTwinSite WorkingMode : "), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("\nTwinSite Split Size : "), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("\nTwinSite Load Balance Mode : "), std::string::npos) << verbose;

    // 60 s of manual suspension, 20 s later on a clock that moves only by steps. The clock stands
    // at a whole second; the request waits a few milliseconds of driver time once both members
    // hold their I/O, which the steps below give it, far from the next whole second.
    kh::clock_set_factor(0.0);
    constexpr uint64_t kSecond = 1000000000ull;
    // Steps to the next whole second: at an uptime of 12.3 s the remainder is 0.3 s and the step
    // 0.7 s, which gives 13.0 s. On an exact second it steps a full one and still ends on a
    // boundary.
    kh::clock_step_ns(kSecond - kh::uptime_ns() % kSecond);
    // The log may already hold such lines, so the loop below waits for two more than this count,
    // one for each member.
    const int held = LogCount("######2disk holdonstate");
    std::atomic<bool> done{false};
    Result r;
    // The command needs its own thread: it waits for driver time, and with the clock stopped only
    // this thread moves that on. r belongs to the command thread until join(); done is the only
    // thing read before.
    std::thread start([&] {
        r = Admin({"start", "iosuspension", "vlun_id=0", "timeout=60"});
        done = true;
    });
    uint64_t stepped = 0;
    // At least 60 s of real time (30000 rounds of 2 ms). Once both members hold their I/O each
    // round adds 5 ms of driver time, up to 500 ms, so the clock stays within the same second.
    for (int i = 0; i < 30000 && !done; ++i) {
        if (LogCount("######2disk holdonstate") >= held + 2 && stepped < kSecond / 2) {
            kh::clock_step_ns(5000000);
            stepped += 5000000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // If the command is still waiting, the clock has to run or join() could block for good. If it
    // is done, the clock stays stopped so that the remaining time can be computed.
    kh::clock_set_factor(done ? 0.0 : 50.0);
    start.join();
    EXPECT_EQ(r.out, kOk);
    EXPECT_LT(stepped, kSecond / 2);
    // Takes off what the loop already stepped, so the clock stands exactly 20 s after the whole
    // second: with 15 ms stepped this adds 19.985 s. Of the 60 s, 40 remain.
    kh::clock_step_ns(20 * kSecond - stepped);
    r = Admin({"show", "vlun", "id=0", "type=all"});
    // The clock runs again only after the view was taken; running earlier it could have moved the
    // remaining time away from 40.
    kh::clock_set_factor(50.0);
    EXPECT_NE(r.out.find("Manual IO Suspension : On(timeout/remain : {60} seconds/{40} seconds)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Admin({"stop", "iosuspension", "vlun_id=0"}).out, kOk);

    // A TwinSite vlun is no migration.
    r = Admin({"start", "migration", "vlun_id=0", "direction=target", "rollback=enable"});
    EXPECT_EQ(r.out, "\nThe VLUN whose ID is 0 is not a migrate lun.\n\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(LastOper().find("[start migration vlun_id=0 direction=target rollback=enable]"), std::string::npos);
    // The log line ends with the outcome: [0] for this refused command, [1] for one that
    // succeeded, as in the migration test.
    EXPECT_EQ(LastOper().substr(LastOper().size() - 4), " [0]");
}

TEST_F(AdminPairE2e, MigrationDetailAndDirection)
{
    std::string detail = WaitPair("migrate_from");
    ASSERT_FALSE(HasFailure());
    const std::string title = std::string(18, ' ') + "VLUN#0 Information" + std::string(19, ' ');
    // A migration's heading is compared as a whole, and its labels are padded to 22 columns where
    // the TwinSite heading uses 25.
    EXPECT_EQ(Heading(detail), kEq + "\n" + title + "\n" + kEq + "\n" +
                                   "Disk                  : varnexa\n"
                                   "Manual IO Suspension  : Off\n"
                                   "Aggregation Type      : Migration\n"
                                   "Aggregation Specific Attribution\n"
                                   "    IO Direction      : Source\n"
                                   "    Rollback          : Disable\n");
    EXPECT_EQ(Count(detail, "    Aggregation Specific Attribution : Target Device\n"), 1u) << detail;
    EXPECT_EQ(Count(detail, "    Aggregation Specific Attribution : Source Device\n"), 1u) << detail;

    Result r = Admin({"start", "migration", "vlun_id=0", "direction=target", "rollback=enable"});
    EXPECT_EQ(r.out, kOk);
    EXPECT_EQ(r.status, 0);
    const std::string last = LastOper();
    EXPECT_NE(last.find("] [CLI] ["), std::string::npos) << last;
    // The log holds this number in decimal, so the text searched for is [1396789572].
    EXPECT_NE(last.find("] [" + std::to_string(0x53415144) + "] [start migration vlun_id=0 direction=target "
                        "rollback=enable]"),
              std::string::npos)
        << last;
    EXPECT_EQ(last.substr(last.size() - 4), " [1]") << last;
    // Reads the pair again to show that the command changed both values, which were Source and
    // Disable before.
    detail = Admin({"show", "vlun", "id=0", "type=all", "verbose"}).out;
    EXPECT_NE(detail.find("    IO Direction      : Target\n    Rollback          : Enable\n"), std::string::npos)
        << detail;
    // Even the verbose view of a migration must not print any TwinSite line.
    EXPECT_EQ(detail.find("TwinSite"), std::string::npos) << detail;

    // The words checked by position; rollback only with the target.
    for (const std::vector<std::string> &words :
         {std::vector<std::string>{"start", "migration", "vlun_id=0", "direction=source", "rollback=enable"},
          {"start", "migration", "direction=target", "vlun_id=0", "rollback=disable"}}) {
        // The first case has the right order but asks for rollback with the source direction; the
        // second has valid values with vlun_id and direction swapped. Both must end in the usage
        // text.
        r = Admin(words);
        EXPECT_NE(r.out.find("Error: Invalid input!\n Usage:\n        start migration vlun_id=<ID> "), std::string::npos)
            << r.out;
        EXPECT_EQ(r.status, 1);
    }
    // Vlun 1 exists but is not part of the pair, while vlun 9 does not exist at all, and each gets
    // its own message.
    r = Admin({"start", "migration", "vlun_id=1", "direction=source", "rollback=disable"});
    EXPECT_EQ(r.out, "\nThe VLUN whose ID is 1 is not a migrate lun.\n\n");
    r = Admin({"start", "migration", "vlun_id=9", "direction=source", "rollback=disable"});
    EXPECT_EQ(r.out, "\nThe VLUN whose ID is 9 does not exist.\n\n");

    // With the target's links down the target has no active path.
    std::string err;
    for (const auto &d : sansim::san_devices()) {
        if (d.link.find("-C0") != std::string::npos || d.link.find("-D0") != std::string::npos) {
            // Several devices share one link, so the same link can be set down more than once, and
            // each call has to return 0.
            ASSERT_EQ(sansim::san_link_set(d.link, false, &err), 0) << err;
        }
    }
    // Until the driver has noticed the lost links the command still succeeds, so it is repeated
    // until it is refused. r then holds the refusal that is checked below.
    ASSERT_TRUE(WaitUntil([&] {
        r = Admin({"start", "migration", "vlun_id=0", "direction=target", "rollback=disable"});
        return r.status != 0;
    })) << r.out;
    EXPECT_EQ(r.out, "\nThe direction device has no active path for The VLUN whose ID is 0.\n\n");
    EXPECT_EQ(LastOper().substr(LastOper().size() - 4), " [0]");
}

}  // namespace
}  // namespace admintest
