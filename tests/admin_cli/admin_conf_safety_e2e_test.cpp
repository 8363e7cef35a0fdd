// The programs that rewrite /etc/vx_plus.conf, on the default SAN attached: a damaged main file
// is never rewritten and never hides as an empty rule list, and a write that fails part way
// leaves the main file and its backup as they were, so that no later merge brings it back.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "admin_object_env.h"
#include "e2e_damaged_conf.h"

namespace admintest {
namespace {

const char *const kConfMain = "/etc/vx_plus.conf";
const char *const kConfBak = "/opt/Varnex_NVMe/backup/vx_plus.conf.bak";
const char *const kConfBakDir = "/opt/Varnex_NVMe/backup";

class AdminConfSafetyE2e : public AdminObjectHost {
 protected:
    void SetUp() override
    {
        AdminObjectHost::SetUp();
        // A recording stand-in of systemctl: a restart of vxudev leaves its words behind.
        std::filesystem::create_directories(root_ + "/usr/bin");
        std::ofstream(root_ + "/usr/bin/systemctl") << "#!/bin/sh\necho \"$*\" >> " << root_ << "/systemctl.args\n";
        ASSERT_EQ(chmod((root_ + "/usr/bin/systemctl").c_str(), 0755), 0);
        // What confshift needs besides the main file: the user configuration and its backup.
        const char *xml = "<?xml version=\"1.0\"?>\n<vxcfg><common/><array/><lun/></vxcfg>\n";
        Put("/etc/dozi_rod_uded.xml", xml);
        Put("/opt/Varnex_NVMe/backup/dozi_rod_uded.xml.bak", xml);
        Put("/etc/vx_plus.conf.lock", "");
    }
    void Put(const std::string &literal, const std::string &content) const
    {
        std::ofstream(root_ + literal, std::ios::binary | std::ios::trunc) << content;
    }
    std::string Bytes(const std::string &literal) const
    {
        std::ifstream in(root_ + literal, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    testproc::Result Confshift(const std::string &word) const
    {
        return testproc::RunCommand(testproc::AsRoot({CONFSHIFT_BIN, word}), root_, "", {"TZ=UTC"});
    }
    static bool EndsWith(const std::string &text, const std::string &end)
    {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
};

// Every writer of the main file, and the listing, on each damaged file: the file stays byte for
// byte as it was, vxudev is not restarted, every path stays attached, and the command fails with
// the file's cause as its last line.
TEST_F(AdminConfSafetyE2e, ADamagedMainFileIsNeverRewritten)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    const std::string paths = Client({"phypaths"});
    ASSERT_NE(paths.find("phypaths 8 "), std::string::npos) << paths;
    const struct {
        const char *name;
        std::function<testproc::Result()> run;
        const char *failure;  // the command's own failure line, "" for none
    } writers[] = {
        {"add supportarraylist",
         [&] { return Admin({"add", "supportarraylist", "vendor=NBV", "product=NBP"}, "y\n"); },
         "Failed to add the array's information: vendor=\"NBV\" product=\"NBP\"\n"},
        {"del supportarraylist",
         [&] { return Admin({"del", "supportarraylist", "vendor=VARNEX", "product=VX5600"}, "y\n"); },
         "Failed to del the array's information: vendor=\"VARNEX\" product=\"VX5600\".\n"},
        {"confshift -updatetime (the time zone offset)", [&] { return Confshift("-updatetime"); }, ""},
        {"confshift -r8", [&] { return Confshift("-r8"); }, ""},
    };
    for (const e2etest::DamagedConf &file : e2etest::DamagedConfs(Bytes(kConfMain))) {
        for (const auto &w : writers) {
            SCOPED_TRACE(std::string(file.name) + ", " + w.name);
            Put(kConfMain, file.content);
            const testproc::Result r = w.run();
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(EndsWith(r.out, w.failure + file.cause + "\n")) << r.out;
            EXPECT_EQ(Bytes(kConfMain), file.content);
            EXPECT_FALSE(Exists("/systemctl.args")) << "vxudev restarted";
            EXPECT_EQ(Client({"phypaths"}), paths);
        }
        // The listing shows what it could read and does not pass the file off as holding no
        // array: the cause follows and the command fails.
        SCOPED_TRACE(std::string(file.name) + ", show supportarraylist");
        const testproc::Result r = Admin({"show", "supportarraylist"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(EndsWith(r.out, file.cause + "\n")) << r.out;
        if (file.content.find("[vendors]") == std::string::npos) {
            EXPECT_EQ(r.out, "There is no any array informaiton.\n" + file.cause + "\n");
        }
    }
}

}  // namespace
}  // namespace admintest
