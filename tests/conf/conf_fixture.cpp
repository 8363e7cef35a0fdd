// Temporary root for the configuration tests.
#include "conf_fixture.h"

#include "uil_conf_keys.h"
#include "uil_init.h"
#include "vx_root.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Gives each configuration test a private directory tree and points the library's root at it, so
// tests can use literal paths such as /etc/vx_plus.conf. The helpers depend on SetUp having run,
// since Real merely puts root_ in front of the path.
void ConfRootTest::SetUp()
{
    char tmpl[] = "/tmp/vxconf.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    std::filesystem::create_directories(root_ + "/etc");
    std::filesystem::create_directories(root_ + "/opt/Varnex_NVMe/backup");
    std::filesystem::create_directories(root_ + "/opt/Varnex_NVMe/log");
    // Set before the log paths are initialised, so that those are formed under the new root.
    vxroot::set_root(root_);
    /* Trace-log lines of a root process land in the temporary root. */
    ASSERT_EQ(UIL_InitLogFilePaths(), MPI_RET_OK);
    // An empty path restores the default main file, undoing a replacement made by an earlier test
    // in the same process.
    ASSERT_EQ(INTF_UIL_SetConfFileNamePath(""), MPI_RET_OK);
}

void ConfRootTest::TearDown()
{
    vxroot::set_root("");
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(root_, ec);
}

std::string ConfRootTest::Real(const std::string &literal) const
{
    return root_ + literal;
}

void ConfRootTest::Write(const std::string &literal, const std::string &content) const
{
    std::ofstream out(Real(literal), std::ios::binary | std::ios::trunc);
    out << content;
}

std::string ConfRootTest::Read(const std::string &literal) const
{
    // A missing file reads as an empty string, so Exists is needed to tell the two apart.
    std::ifstream in(Real(literal), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ConfRootTest::Exists(const std::string &literal) const
{
    return std::filesystem::exists(Real(literal));
}

mode_t ConfRootTest::Mode(const std::string &literal) const
{
    struct stat st {};
    if (stat(Real(literal).c_str(), &st) != 0) {
        return 0;
    }
    // Drops the file-type bits: 0100600 becomes 0600. A missing file has already returned 0.
    return st.st_mode & 07777;
}
