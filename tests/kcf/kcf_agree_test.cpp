// The three readers of the main file's support-array rules on one set of files: whenever the
// verdict that every program asks finds a file sound, the driver's configuration store, the
// management library and the device programs' reader take the same rules from it; the files it
// refuses are files on which they part.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kcf_agree_readers.h"
#include "kcf_test_conf.h"
#include "util_conf_lines.h"
#include "util_conf_verdict.h"
#include "vx_conf_keys.h"
#include "vx_root.h"

namespace {

std::string Shipped()
{
    // Binary mode hands over the bytes as they stand in the file, line ends included, because the
    // verdict and the readers are given exactly this text.
    std::ifstream in(kcftest::DefaultConfSource(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each text is judged once from memory and then read three times from the root. Verdict and
// agreement are separate columns because a refused file may still be read alike: with vendor_id =
// 'VARNEX' every reader keeps the quotes, so sound is false and agree is true. The reverse, a
// sound file on which the readers part, is what the test exists to rule out, so no row may have
// sound true and agree false.
TEST(RuleReadersAgree, OnEveryFileTheVerdictFindsSound)
{
    const std::string head = "[common]\nversion = \"2\";\n[vendors]\n";
    // The rule stops short of its ';' and line feed, so that a row can add another pair, an ending
    // of its own or no ending.
    const std::string rule = "ruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
                             "driver = \"kq-default\"";
    // A rule of 510 characters: each key after the first led by as many blanks as its side holds.
    std::string wide = "ruler_name = r";
    // A lap adds a comma, the blanks and the pair. From the 14 characters of "ruler_name = r", the
    // six keys with the value V add 67 each (vendor_id: 1 + 53 + 13) and reach 416; fb adds 1 + 60
    // + 9 and reaches 486; fo finds room for just 13 blanks, adds 23 and ends at 509.
    for (const std::string key : {"vendor_id", "product_id", "driver", "sn", "revision_id", "lb", "fb", "fo"}) {
        const std::string pair = key + " = " + (key == "fb" || key == "fo" ? "auto" : "V");
        // What is left of 509 after the comma and the pair. The sizes are cast to a signed type
        // because a pair that no longer fits has to give a negative number, which ends the loop
        // below; in size_t it would wrap to a huge one.
        const long room = 509 - static_cast<long>(wide.size()) - 1 - static_cast<long>(pair.size());
        // Blanks and key make up 62 characters, and the blank before the '=' is the 63rd of the
        // key's side, unless the room left in the line is smaller.
        const long lead = std::min<long>(62 - static_cast<long>(key.size()), room);
        if (lead < 0) break;
        wide += "," + std::string(static_cast<size_t>(lead), ' ') + pair;
    }
    // No lap goes past 509, so this subtraction cannot wrap; character 510 is kept for the ';'.
    // With the keys above the padding comes out empty.
    wide += std::string(509 - wide.size(), ' ') + ";";
    ASSERT_EQ(wide.size(), 510u);
    ASSERT_TRUE(kcftest::PrepareUserReaders());
    // Several rows turn on the driver's line of 510 characters. A '#' and 509 times 'c' fill it
    // exactly; the X after them is dropped, and the text behind it becomes a line of its own, so a
    // rule in the tail of a comment is a live one to the driver. In the row with the [vendors]
    // heading, "version = 2;" has 12 characters and 500 blanks follow, which puts the heading at
    // character 513, behind the cut.
    const struct {
        const char *name;
        std::string file;
        bool sound;
        bool agree;  // whether the readers take the same rules anyway
    } cases[] = {
        {"the shipped file", Shipped(), true, true},
        {"an empty [vendors] section", head, true, true},
        {"a fifth pair", head + rule + ", max_qdepth_per_disk = 256;\n", true, true},
        {"every rule key once",
         head + "ruler_name=r, vendor_id=V, product_id=P, revision_id=1, sn=S1, disk_timeout=0, "
                "max_qdepth_per_disk=2048, driver=d, loadbalance=round-robin, failback=auto, failover=manual, "
                "max_cmd_retries=128, cmd_retry_delay=60, max_busy_retries=0, busy_retry_delay=1, lb=x, fb=auto, "
                "fo=manual;\n",
         true, true},
        {"a commented-out rule among the rules", head + rule + ";\n  # ruler_name = o, vendor_id = OLD, product_id = P;\n",
         true, true},
        {"a rule joined over two lines", head + "ruler_name = r, vendor_id = \\\n  V, product_id = P;\n", true, true},
        {"carriage returns and tabs", "[common]\r\n[vendors]\r\nruler_name\t=\tr,\tvendor_id = V ;\r\n", true, true},
        {"a comment of 510 characters, then a rule", head + "#" + std::string(509, 'c') + "\n" + rule + ";\n", true, true},
        {"a rule line of 510 characters", head + wide + "\n", true, true},

        {"an unknown key", head + "ruler_name = r, colour = red, vendor_id = V, product_id = P;\n", false, false},
        {"a value out of its range", head + rule + ", max_qdepth_per_disk = 4096;\n", false, false},
        {"a word none of its key's", head + rule + ", failback = sometimes;\n", false, false},
        {"a key given twice", head + "ruler_name = r, vendor_id = A, vendor_id = B;\n", false, false},
        {"a blank inside a value", head + "ruler_name = r, vendor_id = \"VAR NEX\";\n", false, false},
        {"a quote inside a value", head + "ruler_name = r, vendor_id = VAR\"NEX\";\n", false, false},
        {"a second '=' in a pair", head + "ruler_name = r, vendor_id = A=B;\n", false, false},
        {"a ';' inside the rule", head + "ruler_name = r; vendor_id = V, product_id = P;\n", false, false},
        {"a comment after the rule", head + "ruler_name = r, vendor_id = V, product_id = P; # ours\n", false, false},
        {"a byte of 0x80 and above in a value", head + "ruler_name = r, vendor_id = V\xc3\xa9;\n", false, false},
        {"a vendor longer than 8 characters", head + "ruler_name = r, vendor_id = VARNEXPLUS;\n", false, false},
        {"a value longer than the library holds", head + "ruler_name = r, vendor_id =" + std::string(63, ' ') + "V;\n",
         false, false},
        {"a rule not beginning with its name", head + "vendor_id = V, ruler_name = r;\n", false, false},
        {"a last rule without its line feed", head + rule + ";", false, false},
        {"a heading after a blank", "[common]\n [vendors]\n" + rule + ";\n", false, false},
        {"no [common] before [vendors]", "[vendors]\n" + rule + ";\n", false, false},
        {"a commented line whose tail the driver reads as a rule",
         head + "#" + std::string(509, 'c') + "Xruler_name = r, vendor_id = EVIL;\n", false, false},
        {"a rule line padded past 510 characters", head + rule + std::string(6000, ' ') + ";\n", false, false},
        {"a [common] line whose tail the driver reads as the [vendors] heading",
         "[common]\nversion = 2;" + std::string(500, ' ') + "[vendors]\nruler_name = r, vendor_id = EVIL;\n[vendors]\n" +
             rule + ";\n",
         false, false},
        {"a rule cut inside a value, then a line feed", head + rule.substr(0, 60) + "\n", false, false},
        // A backslash joins the next line wherever it stands; the driver never ends a line whose
        // backslash finds no line after it.
        {"a last rule ended by a backslash", head + rule + ";\\\n", false, false},
        {"a backslash inside the last rule's value", head + "ruler_name = r, vendor_id = V, driver = kq-\\default;\n",
         false, false},
        {"single quotes around a vendor, which every reader keeps", head + "ruler_name = r, vendor_id = 'VARNEX';\n",
         false, true},
        {"single quotes around a product", head + "ruler_name = r, vendor_id = V, product_id = 'VX5600';\n", false, true},
        {"a last comment ended by a backslash", head + rule + ";\n# notes in C:\\notes\n", true, true},
        {"a backslash inside a comment joins the next line to it",
         head + "# kept from C:\\old\nruler_name = gone, vendor_id = GONE;\n" + rule + ";\n", true, true},
        {"a [vendors] heading joined to a comment", "[common]\n# notes \\\n[vendors]\n" + rule + ";\n[vendors]\n",
         false, false},
        {"the same on lines ended by carriage returns",
         "[common]\r\n# notes \\\r\n[vendors]\r\n" + rule + ";\r\n[vendors]\r\n", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kcftest::WriteRooted("/etc/vx_plus.conf", c.file);
        // The verdict gets the text with its length from memory, so it is asked about exactly the
        // bytes the readers then find in the file.
        EXPECT_EQ(UTIL_ConfJudge(c.file.data(), c.file.size(), nullptr) == UTIL_CONF_SOUND, c.sound);
        const std::vector<std::string> driver = kcftest::DriverRules();
        const std::vector<std::string> library = kcftest::LibraryRules();
        const std::vector<std::string> device = kcftest::DeviceRules();
        // Both comparisons have to hold for agreement, so where agree is false it is enough that
        // one reader differs; the lists are printed to show which one.
        EXPECT_EQ(driver == library && library == device, c.agree)
            << "driver " << testing::PrintToString(driver) << ", library " << testing::PrintToString(library)
            << ", device " << testing::PrintToString(device);
    }
    // The checks in the loop are EXPECTs, so a failing row neither hides the rows after it nor
    // skips this removal.
    kcftest::RemoveRooted("/etc/vx_plus.conf");
}

// The writer of a [common] key reads back the line the driver's store takes the key from, whatever
// the library makes of its value; a key the writer sets, or finds already set, the driver then
// reads with the value set, and so does the library.
TEST(CommonKeyReadersAgree, TheWriterReadsTheKeyFromTheDriversLine)
{
    ASSERT_TRUE(kcftest::PrepareUserReaders());
    std::filesystem::create_directories(vxroot::path("/opt/Varnex_NVMe/backup"));
    const std::string tail = "[vendors]\n";
    const std::string tz = "timezone_offset";
    // Where the key stands twice, the row shows which line the driver takes: the first whose value
    // passes the key's check. For timezone_offset the check goes by the number: "x7" counts as 0
    // and is taken before 540, -1441 is passed over for -1440, and 4294967836, which is 2^32 +
    // 540, wraps around to 540 and is taken before 60. The value is still kept as text, so the
    // driver column holds "4294967836" and not "540".
    const struct {
        const char *name;
        std::string key;
        std::string file;
        std::string driver;  // the value the driver's store takes, "<none>"
        std::string set;     // written next
        // On a key line split by a backslash the outcome depends on the value: with 30 in the file
        // the write of 540 does not go through, with 540 there already it counts as done.
        bool written;        // whether that write goes through
    } cases[] = {
        {"a value the driver reads as 0, before a number", tz,
         "[common]\ntimezone_offset = \"x7\";\ntimezone_offset = \"540\";\n" + tail, "x7", "540", true},
        {"digits and then letters, read as their digits", tz,
         "[common]\ntimezone_offset = \"7abc\";\ntimezone_offset = \"540\";\n" + tail, "7abc", "540", true},
        {"a number in single quotes, read as 0", tz,
         "[common]\ntimezone_offset = '7';\ntimezone_offset = \"540\";\n" + tail, "'7'", "60", true},
        {"no value, read as 0", tz, "[common]\ntimezone_offset = ;\ntimezone_offset = 540;\n" + tail, "", "540", true},
        {"a number that wraps around into the range", tz,
         "[common]\ntimezone_offset = 4294967836;\ntimezone_offset = 60;\n" + tail, "4294967836", "540", true},
        {"a sign and blanks inside the quotes", tz, "[common]\ntimezone_offset = \" +5 \";\n" + tail, "+5", "540", true},
        {"a number out of range is passed over", tz,
         "[common]\ntimezone_offset = -1441;\ntimezone_offset = -1440;\n" + tail, "-1440", "540", true},
        {"the value held by every reader", tz, "[common]\ntimezone_offset = \"540\";\n" + tail, "540", "540", true},
        {"an abbreviated key, which the driver keeps under its own name", tz,
         "[common]\ntimezone = 7;\n" + tail, "<none>", "540", true},
        {"a key line before [common]", tz, "timezone_offset = 7;\n[common]\n" + tail, "<none>", "540", false},
        {"a key line split by a backslash, which only the driver reads", tz,
         "[common]\ntimezone_off\\\nset = 30;\n" + tail, "30", "540", false},
        {"the value set already, on a key line split by a backslash, which only the driver reads", tz,
         "[common]\ntimezone_off\\\nset = 540;\n" + tail, "540", "540", true},
        {"a word in capitals is none of the words", "default_failback",
         "[common]\ndefault_failback = AUTO;\ndefault_failback = manual;\n" + tail, "manual", "disable", true},
        {"a word of another key", "lb_controller", "[common]\nlb_controller = 2;\nlb_controller = 1;\n" + tail,
         "1", "0", true},
        {"any text of a key the driver does not check", "pr_key",
         "[common]\npr_key = \"ab cd\";\npr_key = 5960;\n" + tail, "abcd", "4711", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kcftest::WriteRooted("/etc/vx_plus.conf", c.file);
        // The backup starts out with the same text, so a reader that turned to it would find the
        // same lines.
        kcftest::WriteRooted("/opt/Varnex_NVMe/backup/vx_plus.conf.bak", c.file);
        // Taken before the write further down, which may change the file; it is the value that the
        // line picked from the text has to match.
        const std::string driver = kcftest::DriverCommonValue(c.key.c_str());
        EXPECT_EQ(driver, c.driver);
        const std::vector<UTIL_CONF_KEY_LINE_T> keys = UTIL_ConfCommonKeyLines(c.file);
        const UTIL_CONF_KEY_LINE_T *taken = UTIL_ConfDriverKeyLine(keys, c.key);
        EXPECT_EQ(taken != nullptr ? taken->value : "<none>", driver);
        // Equal texts are not enough for the offset: the number used for the range check must also
        // be the one the driver runs with. For "7abc" both have to read the digits and stop at the
        // letters.
        if (taken != nullptr && c.key == tz) {
            EXPECT_EQ(KCF_PropertyNumber(taken->value.c_str()), kcftest::DriverNumber(driver.c_str()));
        }
        EXPECT_EQ(kcftest::LibrarySetsCommonKey(c.key.c_str(), c.set.c_str()), c.written);
        if (c.written) {
            // DriverCommonValue starts the store anew on each call, so this reads the file as the
            // write left it and not what was loaded before.
            EXPECT_EQ(kcftest::DriverCommonValue(c.key.c_str()), c.set);
            EXPECT_EQ(kcftest::LibraryCommonValue(c.key.c_str()), c.set);
        } else {
            // A write that does not go through must leave the driver with the value it had, or
            // with none.
            EXPECT_EQ(kcftest::DriverCommonValue(c.key.c_str()), c.driver);
        }
    }
    kcftest::RemoveRooted("/etc/vx_plus.conf");
    kcftest::RemoveRooted("/opt/Varnex_NVMe/backup/vx_plus.conf.bak");
}

// The number the driver's store checks against a key's range is the one the driver runs with.
TEST(CommonKeyReadersAgree, TheStoresNumberIsTheDriversAtoi)
{
    // The long numbers stand at the edges of the integer types: 2147483647 is the largest int32_t
    // and 2147483648 one more, 4294967836 and -4294967296 lie beyond 32 bits, and the twenty nines
    // do not fit into 64 bits either.
    for (const char *text : {"0", "7", "-7", "+7", "  12", "7abc", "x7", "'7'", "", "-", "2147483647", "2147483648",
                             "4294967836", "-4294967296", "99999999999999999999"}) {
        SCOPED_TRACE(text);
        // The two results are compared with each other and not with a fixed number, so a change to
        // the conversion on one side has to be made on the other as well.
        EXPECT_EQ(KCF_PropertyNumber(text), kcftest::DriverNumber(text));
    }
}

}  // namespace
