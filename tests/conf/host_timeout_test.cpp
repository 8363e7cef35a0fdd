// Host timeout file /etc/vxLinux.conf: defaults, limits, line forms and the text getter.
#include "conf_fixture.h"

#include "util_host_timeout.h"

#include <string>

namespace {

class HostTimeoutTest : public ConfRootTest {
protected:
    void SetUp() override
    {
        ConfRootTest::SetUp();
        // This follows the base SetUp, so that the temporary root stands before the timeout
        // functions are called.
        ResetTable();
    }

    /* The table lives for the process; put the defaults back for every case. */
    void ResetTable()
    {
        ASSERT_EQ(UDEV_UpdateVxLinuxCfg("dev_loss_tmo", 5), MPI_RET_OK);
        ASSERT_EQ(UDEV_UpdateVxLinuxCfg("fast_io_fail_tmo", 4), MPI_RET_OK);
        ASSERT_EQ(UDEV_UpdateVxLinuxCfg("recovery_tmo", 5), MPI_RET_OK);
        ASSERT_EQ(UDEV_UpdateVxLinuxCfg("scsi_timeout", 30), MPI_RET_OK);
    }

    std::string Value(const char *name)
    {
        char buf[16] = {0};
        EXPECT_EQ(UDEV_GetVxLinuxCfgValue(name, buf, sizeof(buf)), MPI_RET_OK) << name;
        return buf;
    }

    // The order is dev_loss_tmo, fast_io_fail_tmo, recovery_tmo, scsi_timeout; the expected
    // strings below follow it.
    std::string All()
    {
        return Value("dev_loss_tmo") + "," + Value("fast_io_fail_tmo") + "," +
               Value("recovery_tmo") + "," + Value("scsi_timeout");
    }
};

TEST_F(HostTimeoutTest, MissingFileKeepsTheDefaults)
{
    // ResetTable has just stored these same numbers, so this shows that a failed read changes
    // nothing in the table.
    EXPECT_EQ(UDEV_InitVxLinuxConfig(), MPI_RET_FAIL);
    EXPECT_EQ(All(), "5,4,5,30");
}

TEST_F(HostTimeoutTest, FileLines)
{
    // Limits belong to each name, and a number outside them leaves the former value instead of
    // being clamped. 600 is taken for recovery_tmo but fast_io_fail_tmo stays 4; 0 is taken for
    // fast_io_fail_tmo but dev_loss_tmo stays 5. A number ends at its first non-digit, so "1", a
    // backslash and "0" on the next line give 1, not 10.
    struct Case {
        const char *name;
        const char *file;
        const char *values;
    } cases[] = {
        {"spacing, quotes and ';'", "dev_loss_tmo = \"30\";\n", "30,4,5,30"},
        {"upper limits", "fast_io_fail_tmo=600\nrecovery_tmo=600\nscsi_timeout=600\n",
         "5,4,600,600"},
        {"lower limits", "fast_io_fail_tmo=0\ndev_loss_tmo=0\nscsi_timeout=1\n", "5,0,5,1"},
        {"no '=' runs name and number together", "dev_loss_tmo 30\n", "5,4,5,30"},
        {"comments are no settings", "# words here\n#dev_loss_tmo=9\n", "5,4,5,30"},
        {"names compare exactly", "Dev_loss_tmo=9\ndev_loss=9\n", "5,4,5,30"},
        {"trailing letters after the digits", "scsi_timeout=45abc\n", "5,4,5,45"},
        {"last setting wins, last line without line feed", "recovery_tmo=7\nrecovery_tmo=8",
         "5,4,8,30"},
        {"a backslash joins the next line; the number ends at it", "recovery_tmo=1\\\n0\n",
         "5,4,1,30"},
        {"control bytes and bytes of 0x80 and above vanish",
         "dev_\x01loss_tmo\x1f=\x1b" "3\xc3\xa9" "0\n\x80\xff\n", "30,4,5,30"},
        {"an empty value is no setting, not 0", "fast_io_fail_tmo=7\nfast_io_fail_tmo=\n"
         "fast_io_fail_tmo=\"\";\n", "5,7,5,30"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the 600 of one case would still stand in the next, which expects 5 for
        // recovery_tmo.
        ResetTable();
        Write("/etc/vxLinux.conf", c.file);
        // Unknown names and refused numbers do not fail the read; each such line is passed over.
        EXPECT_EQ(UDEV_InitVxLinuxConfig(), MPI_RET_OK);
        EXPECT_EQ(All(), c.values);
    }
}

TEST_F(HostTimeoutTest, Getter)
{
    // "30" needs three bytes with its terminator, so two bytes give a failure rather than a cut
    // number.
    char small[2];
    EXPECT_EQ(UDEV_GetVxLinuxCfgValue("scsi_timeout", small, sizeof(small)), MPI_RET_FAIL);
    char buf[16];
    EXPECT_EQ(UDEV_GetVxLinuxCfgValue("scsi_timeout", buf, sizeof(buf)), MPI_RET_OK);
    EXPECT_STREQ(buf, "30");
    EXPECT_EQ(UDEV_GetVxLinuxCfgValue("timeout", buf, sizeof(buf)), MPI_RET_NOT_FOUND);
    // An unknown name and a number out of range have different results, so a caller can tell them
    // apart; 601 is one above the highest value accepted from the file.
    EXPECT_EQ(UDEV_UpdateVxLinuxCfg("timeout", 1), MPI_RET_NOT_FOUND);
    EXPECT_EQ(UDEV_UpdateVxLinuxCfg("scsi_timeout", 601), MPI_RET_FAIL);
    EXPECT_EQ(UDEV_UpdateVxLinuxCfg("scsi_timeout", -1), MPI_RET_FAIL);
}

}  // namespace
