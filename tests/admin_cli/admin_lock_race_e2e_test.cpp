// Root's command lines run at once, on the default SAN attached: several meeting an older release's
// lock file (one another user could open) for the first time, and six `set` on a fresh
// installation. Every command succeeds, none names a cause that is not so, and each lock file
// ends root's alone.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admin_object_env.h"
#include "other_user_lock.h"

namespace admintest {
namespace {

class AdminLockRaceE2e : public AdminObjectHost {
 protected:
    void SetUp() override
    {
        AdminObjectHost::SetUp();
        // The user configuration a `set` edits, as an installation ships it.
        const char *xml = "<?xml version=\"1.0\"?>\n<vxcfg><common/><array/><lun/></vxcfg>\n";
        Put("/etc/dozi_rod_uded.xml", xml);
        Put("/opt/Varnex_NVMe/backup/dozi_rod_uded.xml.bak", xml);
    }
    // Runs n commands at once (command i is run(i)) and gives their results in that order.
    static std::vector<testproc::Result> AtOnce(int n, const std::function<testproc::Result(int)> &run)
    {
        std::vector<testproc::Result> results(static_cast<size_t>(n));
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i) {
            threads.emplace_back([&, i] { results[static_cast<size_t>(i)] = run(i); });
        }
        for (std::thread &t : threads) t.join();
        return results;
    }
    void Put(const std::string &literal, const std::string &content) const
    {
        std::ofstream(root_ + literal, std::ios::binary | std::ios::trunc) << content;
    }
    testproc::Result Limited(std::vector<std::string> words, const std::string &input = "") const
    {
        return AdminLimited(std::move(words), input);
    }
    // Each command ended well, and said nothing of a failure.
    static void ExpectAllSucceeded(const std::vector<testproc::Result> &results)
    {
        for (const testproc::Result &r : results) {
            EXPECT_FALSE(r.killed);
            EXPECT_EQ(r.status, 0) << r.out;
            for (const char *word : {"internal error", "upgrade is running", "Fail to open", "Stale file handle",
                                     "No such file", "locked by another program", "still held"}) {
                EXPECT_EQ(r.out.find(word), std::string::npos) << r.out;
            }
        }
    }
    // The lock file is root's alone, and no guard or new file of a replacement is left beside it.
    void ExpectRootsAlone(const std::string &lock) const
    {
        struct stat st {};
        ASSERT_EQ(stat((root_ + lock).c_str(), &st), 0) << lock;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << lock;
        EXPECT_EQ(st.st_uid, 0u) << lock;
        const std::filesystem::path path(root_ + lock);
        for (const char *left : {".swap", ".new"}) {
            EXPECT_FALSE(std::filesystem::exists(path.parent_path() / ("." + path.filename().string() + left)))
                << lock << left;
        }
    }
};

// An older release's lock files (mode 0644), each met by several commands at once for the first
// time: a dozen `show vlun` while another user read-locks the command line's lock, six `set` on
// the user configuration's, four `add supportarraylist` on the writers' lock. One of them replaces
// the file; every command runs, on the one new file.
TEST_F(AdminLockRaceE2e, CommandsMeetingAnOlderReleasesLockAtOnceAllSucceed)
{
    if (geteuid() != 0) GTEST_SKIP() << "owners and other users need root";
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    for (const char *dir : {"", "/etc", "/opt", "/opt/Varnex_NVMe"}) {
        ASSERT_EQ(chmod((root_ + dir).c_str(), 0755), 0);
    }
    const std::string vluns = Admin({"show", "vlun"}).out;
    const struct {
        const char *lock;
        bool othersLock;
        int count;
        std::function<testproc::Result(int)> run;
    } cases[] = {
        {"/opt/Varnex_NVMe/vxadmin_plus.lock", true, 12, [&](int) { return Limited({"show", "vlun"}); }},
        {"/etc/usercfgxml_plus.lock", false, 6,
         [&](int i) { return Limited({"set", "io_latency_threshold=" + std::to_string(100 + i)}); }},
        {"/etc/vx_plus.conf.lock", false, 4,
         [&](int i) {
             const std::string n = std::to_string(i);
             return Limited({"add", "supportarraylist", "vendor=RACEV" + n, "product=RACEP" + n}, "y\n");
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lock);
        const std::string lock = root_ + c.lock;
        std::filesystem::remove(lock);
        Put(c.lock, "");
        ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
        std::unique_ptr<testlock::OtherUserLock> other;
        if (c.othersLock) {
            other = std::make_unique<testlock::OtherUserLock>(lock, testlock::Kind::fcntl_read);
            ASSERT_EQ(other->state(), 'L');
        }
        const std::vector<testproc::Result> results = AtOnce(c.count, c.run);
        ExpectAllSucceeded(results);
        ExpectRootsAlone(c.lock);
        if (std::string(c.lock) == "/opt/Varnex_NVMe/vxadmin_plus.lock") {
            for (const testproc::Result &r : results) EXPECT_EQ(r.out, vluns);
        }
    }
    const std::string rules = Read("/etc/vx_plus.conf");
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(rules.find("RACEV" + std::to_string(i)), std::string::npos) << rules;
    }
    EXPECT_EQ(Count(OperLog(), "io_latency_threshold="), 6u);
}

// Six `set` at once on a fresh installation: each waits for the user configuration's lock while
// the others hold it, and all succeed one after another.
TEST_F(AdminLockRaceE2e, SixSetsAtOnceAllSucceed)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    const std::vector<testproc::Result> results = AtOnce(6, [&](int i) {
        return Limited({"set", "io_latency_threshold=" + std::to_string(200 + i)});
    });
    ExpectAllSucceeded(results);
    EXPECT_EQ(Count(OperLog(), "io_latency_threshold="), 6u);
}

}  // namespace
}  // namespace admintest
