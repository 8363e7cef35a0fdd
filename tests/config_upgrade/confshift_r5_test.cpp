// "-r5": the release-5 file's nine mapped keys into the XML's common items, then the main file
// rewritten: old values for the keys both files hold, old rules the current file lacks added with
// the default driver.
#include "confshift_env.h"

namespace cfguptest {
namespace {

// Sets the nine keys that have an XML item. Three of them, default_loadbalance, lun_trespass and
// max_cmd_retries, also stand in kCurConf and so must change in the rewritten main file too. The
// other six reach the XML alone, and the case expects no warning for them, because a key that
// lands in the XML counts as carried.
const char *const kOldAllMapped =
    "[common]\n"
    "lb_controller = \"1\";\n"
    "default_loadbalance = \"min-task\";\n"
    "lun_trespass = \"on\";\n"
    "lb_min_io = \"8\";\n"
    "path_failback_time = \"300\";\n"
    "max_cmd_retries = \"10\";\n"
    "cmd_retry_delay = \"3\";\n"
    "holdon_timeout = \"120\";\n"
    "cmd_array_timeout = \"900\";\n"
    "[vendors]\n";

// Keys the current file alone holds come first, in their order there (version, disk_timeout,
// timezone_offset), then the keys both files hold, with the old values: round-robin becomes
// min-task, off becomes on, 15 becomes 10. Common values lose their quotes while the vendor rule
// keeps them, so an edit here must follow the exact text.
const char *const kConfFromAllMapped =
    "[common]\n"
    "version = 2;\n"
    "disk_timeout = 120;\n"
    "timezone_offset = 0;\n"
    "default_loadbalance = min-task;\n"
    "lun_trespass = on;\n"
    "max_cmd_retries = 10;\n"
    "[vendors]\n"
    "ruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
    "driver = \"kq-default\";\n";

// kCurXml with two additions: extra, an item no release-5 key maps to, which must survive and be
// named in a warning, and an empty array section, which must come through unchanged.
const char *const kXmlWithExtra =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <workingmode>0</workingmode>\n"
    "    <loadbalancemode>round-robin</loadbalancemode>\n"
    "    <luntrespass>0</luntrespass>\n"
    "    <lb_io_threshold>1</lb_io_threshold>\n"
    "    <failbackdelaytime>600</failbackdelaytime>\n"
    "    <ioretry>15</ioretry>\n"
    "    <ioretrydelay>5</ioretrydelay>\n"
    "    <iosuspensiontime>600</iosuspensiontime>\n"
    "    <io_timeout>1800</io_timeout>\n"
    "    <extra>keep</extra>\n"
    "  </common>\n"
    "  <array/>\n"
    "</vxcfg>\n";

// Names change on the way: lb_controller 1 becomes workingmode 1, holdon_timeout 120 becomes
// iosuspensiontime 120, cmd_array_timeout 900 becomes io_timeout 900. The value of lun_trespass is
// translated as well, from on to 1. Items keep their places, and extra keeps its text.
const char *const kXmlFromAllMapped =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <workingmode>1</workingmode>\n"
    "    <loadbalancemode>min-task</loadbalancemode>\n"
    "    <luntrespass>1</luntrespass>\n"
    "    <lb_io_threshold>8</lb_io_threshold>\n"
    "    <failbackdelaytime>300</failbackdelaytime>\n"
    "    <ioretry>10</ioretry>\n"
    "    <ioretrydelay>3</ioretrydelay>\n"
    "    <iosuspensiontime>120</iosuspensiontime>\n"
    "    <io_timeout>900</io_timeout>\n"
    "    <extra>keep</extra>\n"
    "  </common>\n"
    "  <array/>\n"
    "</vxcfg>\n";

// Holds two of the nine mapped keys and no [vendors] section at all, and the run must still
// succeed. The log names just lb_controller as missing, because kXmlTwoItems holds its item; the
// six other missing keys have no item there and pass without a word.
const char *const kOldOffNoController =
    "[common]\n"
    "lun_trespass = \"off\";\n"
    "max_cmd_retries = \"7\";\n";

// default_loadbalance is missing from the old file, so it stays among the keys kept from the
// current one with its value round-robin, ahead of the two shared keys. The vendor rule survives
// although the old file has no rules to offer.
const char *const kConfFromOff =
    "[common]\n"
    "version = 2;\n"
    "disk_timeout = 120;\n"
    "default_loadbalance = round-robin;\n"
    "timezone_offset = 0;\n"
    "lun_trespass = off;\n"
    "max_cmd_retries = 7;\n"
    "[vendors]\n"
    "ruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
    "driver = \"kq-default\";\n";

// Starts with luntrespass 1 so that the old "off" has something to change: it must become 0.
// workingmode has no old value and has to stay 0, and ioretry is left out so that it must be
// added.
const char *const kXmlTwoItems =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <workingmode>0</workingmode>\n"
    "    <luntrespass>1</luntrespass>\n"
    "  </common>\n"
    "</vxcfg>\n";

// The item the XML lacks and the old file holds is added after the others.
const char *const kXmlTwoItemsOff =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <workingmode>0</workingmode>\n"
    "    <luntrespass>0</luntrespass>\n"
    "    <ioretry>7</ioretry>\n"
    "  </common>\n"
    "</vxcfg>\n";

// Keys and rules of both files: values with blanks inside, keys of one file only, rules the
// current file already has, duplicates, rules without a product, a vendor or a driver, a rule
// narrowed by a revision with a key this release does not know (never widened to the array).
const char *const kOldKeysAndRules =
    "[common]\n"
    "version = \"3\";\n"
    "usi_step_size = \"9\";\n"
    "vlun_vendor_id = \" a b \";\n"
    "pr_key = \"123456\";\n"
    "timezone_offset = \"480\";\n"
    "max_busy_retries = \"40\";\n"
    "[vendors]\n"
    "ruler_name = \"Ruler_OLD_ONE\", vendor_id = \"OLD\", product_id = \"ONE\", driver = \"old-drv\";\n"
    "ruler_name = \"Ruler_OLD_TWO\", vendor_id = \"OLD\", product_id = \"ONE\", driver = \"second\";\n"
    "ruler_name = \"Ruler_OLD\", vendor_id = \"VARNEX\", product_id = \"VX5600\", driver = \"old\";\n"
    "ruler_name = \"Ruler_S\", vendor_id = \"STUB\", driver = \"d\";\n"
    "ruler_name = \"Ruler_N\", vendor_id = \"NODRV\", product_id = \"P\";\n"
    "ruler_name = \"R2\", vendor_id = \"ACME\", product_id = \"BOX\", colour = \"red\", revision_id = \"1.0\", "
    "driver = \"old-drv\";\n"
    "ruler_name = \"R3\", vendor_id = \"NODRV2\", colour = \"red\";\n";

const char *const kCurKeysAndRules =
    "[common]\n"
    "version = \"2\";\n"
    "usi_step_size = \"3\";\n"
    "vlun_vendor_id = \"copy\";\n"
    "disk_timeout = \"120\";\n"
    "pr_key = \"1\";\n"
    "timezone_offset = \"0\";\n"
    "# a comment and a blank line go\n"
    "\n"
    "[vendors]\n"
    "ruler_name = \"Ruler_X\", vendor_id = \"VARNEX\", product_id = \"VX5600\", driver = \"kq-default\";\n"
    "ruler_name = \"Ruler_V\", product_id = \"P\", driver = \"kq-default\";\n";

// The blanks inside " a b " go, leaving ab. Both current rules stay first, then the old ones
// follow in their own order with their own text: Ruler_OLD_ONE keeps "old-drv", and Ruler_N is
// written without a driver. Ruler_OLD_TWO repeats the vendor and product of Ruler_OLD_ONE, and
// Ruler_OLD those of Ruler_X, so neither is added, whatever their names and drivers. R2 and R3 are
// left out because of the unknown key.
const char *const kConfFromKeysAndRules =
    "[common]\n"
    "disk_timeout = 120;\n"
    "version = 3;\n"
    "usi_step_size = 9;\n"
    "vlun_vendor_id = ab;\n"
    "pr_key = 123456;\n"
    "timezone_offset = 480;\n"
    "[vendors]\n"
    "ruler_name = \"Ruler_X\", vendor_id = \"VARNEX\", product_id = \"VX5600\", driver = \"kq-default\";\n"
    "ruler_name = \"Ruler_V\", product_id = \"P\", driver = \"kq-default\";\n"
    "ruler_name = \"Ruler_OLD_ONE\", vendor_id = \"OLD\", product_id = \"ONE\", driver = \"old-drv\";\n"
    "ruler_name = \"Ruler_S\", vendor_id = \"STUB\", driver = \"d\";\n"
    "ruler_name = \"Ruler_N\", vendor_id = \"NODRV\", product_id = \"P\";\n";

// A key the old file leaves empty counts as missing there; one as long as a value may be (63
// characters) is carried whole.
const std::string k63Retries = std::string(61, '0') + "10";

// Unlike kCurConf this one sets lb_controller and cmd_retry_delay, so the main file can show both
// results: an empty old value leaves 0 in place, and a filled one replaces 5 with 3.
const char *const kCurForEmptyOld =
    "[common]\n"
    "version = \"2\";\n"
    "lb_controller = \"0\";\n"
    "default_loadbalance = \"round-robin\";\n"
    "max_cmd_retries = \"15\";\n"
    "cmd_retry_delay = \"5\";\n"
    "[vendors]\n";

const std::string kOldEmptyAndLongest =
    "[common]\n"
    "lb_controller = \"\";\n"
    "max_cmd_retries = \"" + k63Retries + "\";\n"
    "cmd_retry_delay = \"3\";\n"
    "[vendors]\n";

// lb_controller and default_loadbalance keep their current values and rank with the kept keys. The
// 63 characters must arrive with their leading zeros, so the value is copied as text and not
// written back as the number 10.
const std::string kConfFromEmptyAndLongest =
    "[common]\n"
    "version = 2;\n"
    "lb_controller = 0;\n"
    "default_loadbalance = round-robin;\n"
    "max_cmd_retries = " + k63Retries + ";\n"
    "cmd_retry_delay = 3;\n"
    "[vendors]\n";

// Holds four items so that the log covers two keys carried and two not. The five other mapped
// items are absent here and from the old file, and so must neither be added nor mentioned.
const char *const kXmlFourItems =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <workingmode>0</workingmode>\n"
    "    <loadbalancemode>round-robin</loadbalancemode>\n"
    "    <ioretry>15</ioretry>\n"
    "    <ioretrydelay>5</ioretrydelay>\n"
    "  </common>\n"
    "</vxcfg>\n";

// 61 zeros and "10" still read as 10, inside the 0 to 60 that ioretry takes, so the length is all
// this value tests. A longer or larger one would bring in the refusal that kOldRefused covers.
const std::string kXmlFromEmptyAndLongest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <workingmode>0</workingmode>\n"
    "    <loadbalancemode>round-robin</loadbalancemode>\n"
    "    <ioretry>" + k63Retries + "</ioretry>\n"
    "    <ioretrydelay>3</ioretrydelay>\n"
    "  </common>\n"
    "</vxcfg>\n";

// Neither file holds a common key: the rewritten file keeps an empty [common] section.
const char *const kOldNoKeys = "[common]\n[vendors]\n";
// Serves as input and as expected result. With no common value to lose its quotes and no old rule
// to add, the rewrite must give back the same bytes, including the empty [common] header.
const char *const kCurRuleOnly =
    "[common]\n"
    "[vendors]\n"
    "ruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
    "driver = \"kq-default\";\n";

// Written on one line on purpose: the XML is saved even when no item is carried, and the changed
// layout is the proof.
const char *const kXmlEmptyCommon = "<?xml version=\"1.0\"?>\n<vxcfg><common/></vxcfg>\n";
// The saved form has one element per line, indented by two blanks. Used as input for a second run
// it must come back unchanged, so the layout is stable once written.
const char *const kXmlEmptyCommonSaved = "<?xml version=\"1.0\"?>\n<vxcfg>\n  <common/>\n</vxcfg>\n";

// Rules that lack the same key in both files name the same array: the old vendor-only rule is
// not carried beside the current one, nor the old product-only rule. A second run finds both in
// place.
const char *const kOldOneKeyRules =
    "[common]\n"
    "[vendors]\n"
    "ruler_name = \"Ruler_OLDV\", vendor_id = \"ONLYV\", driver = \"old-drv\";\n"
    "ruler_name = \"Ruler_OLDP\", product_id = \"ONLYP\", driver = \"old-drv\";\n";

const char *const kCurOneKeyRules =
    "[common]\n"
    "[vendors]\n"
    "ruler_name = \"Ruler_ONLYV_stub\", vendor_id = \"ONLYV\", driver = \"kq-default\";\n"
    "ruler_name = \"Ruler_P\", product_id = \"ONLYP\", driver = \"kq-default\";\n";


// A fresh installation: the shipped XML holds no common item, so each the old file holds is added.
const char *const kOldTwoSettings =
    "[common]\n"
    "path_failback_time = \"99\";\n"
    "max_cmd_retries = \"7\";\n"
    "[vendors]\n";


// The two items go into the empty common section. Items for the seven mapped keys the old file
// lacks are not made up from defaults, and the array and lun sections stay empty and in place.
const char *const kXmlShippedWithTwo =
    "<?xml version=\"1.0\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <failbackdelaytime>99</failbackdelaytime>\n"
    "    <ioretry>7</ioretry>\n"
    "  </common>\n"
    "  <array/>\n"
    "  <lun/>\n"
    "</vxcfg>\n";

// max_cmd_retries moves behind the kept keys and takes 7. path_failback_time has no line in
// kCurConf and gets none here; its value 99 lives in the XML alone. The text is also the input of
// the second run, so unquoted values must parse and the order must settle after one rewrite.
const char *const kConfFromTwoSettings =
    "[common]\n"
    "version = 2;\n"
    "disk_timeout = 120;\n"
    "default_loadbalance = round-robin;\n"
    "lun_trespass = off;\n"
    "timezone_offset = 0;\n"
    "max_cmd_retries = 7;\n"
    "[vendors]\n"
    "ruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
    "driver = \"kq-default\";\n";

// Without a common section one is made, as the store makes it: the root's last child.
const char *const kXmlNoCommon = "<?xml version=\"1.0\"?>\n<vxcfg><array/></vxcfg>\n";
// The missing section is logged as an error by the lookup, yet the run succeeds, since the section
// is then created. It follows array, and holds the same two items as in the fresh installation.
const char *const kXmlMadeCommon =
    "<?xml version=\"1.0\"?>\n"
    "<vxcfg>\n"
    "  <array/>\n"
    "  <common>\n"
    "    <failbackdelaytime>99</failbackdelaytime>\n"
    "    <ioretry>7</ioretry>\n"
    "  </common>\n"
    "</vxcfg>\n";

// Values the main file took that the items refuse, whether the XML holds the item or not.
const char *const kOldRefused =
    "[common]\n"
    "default_loadbalance = \"disable\";\n"
    "max_cmd_retries = \"100\";\n"
    "cmd_retry_delay = \"99\";\n"
    "holdon_timeout = \"120\";\n"
    "[vendors]\n";

// Two of the refused values meet an item that is already set, loadbalancemode and ioretry, and the
// third, for ioretrydelay, meets none. iosuspensiontime is missing too, so that the one good value
// has to be added.
const char *const kXmlTwoSet =
    "<?xml version=\"1.0\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <loadbalancemode>round-robin</loadbalancemode>\n"
    "    <ioretry>15</ioretry>\n"
    "  </common>\n"
    "</vxcfg>\n";

// A refused value neither replaces an item nor creates one: round-robin and 15 stay, and no
// ioretrydelay appears. The refusals do not stop the good value, holdon_timeout 120, from being
// added after them.
const char *const kXmlTwoSetOneAdded =
    "<?xml version=\"1.0\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <loadbalancemode>round-robin</loadbalancemode>\n"
    "    <ioretry>15</ioretry>\n"
    "    <iosuspensiontime>120</iosuspensiontime>\n"
    "  </common>\n"
    "</vxcfg>\n";

// The main file has wider rules than the XML items: "disable" and 100 are written here though
// loadbalancemode and ioretry refuse them. After such a run the two files disagree, by design of
// this expectation. cmd_retry_delay has no line in kCurConf, so its 99 ends up in neither file.
const char *const kConfFromRefused =
    "[common]\n"
    "version = 2;\n"
    "disk_timeout = 120;\n"
    "lun_trespass = off;\n"
    "timezone_offset = 0;\n"
    "default_loadbalance = disable;\n"
    "max_cmd_retries = 100;\n"
    "[vendors]\n"
    "ruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
    "driver = \"kq-default\";\n";

// The path as the tool prints it, without the fixture's temporary root. It has the same text as
// kOldConf, which the fixture joins to the root; messages must be compared with this bare form.
const std::string kNoBackup = "/opt/Varnex_NVMe/backup/vx_plus.conf.bak";
const std::string kHeldBy = " holds a rule of the same vendor_id, product_id, revision_id and sn";

// Keys the old file holds that are carried nowhere: values the key's reader would not take (even
// where the item would), a key no reader knows, one the current main file does not set, a key
// line that a comment's backslash joins to the comment, and a key only the driver reads.
const char *const kOldNotCarried =
    "[common]\n"
    "lun_trespass = \"1\";\n"
    "holdon_timeout = \"900\";\n"
    "default_loadbalance = \"rr\";\n"
    "lb_min_io = \"0\";\n"
    "colour = \"red\";\n"
    "max_busy_retries = \"40\";\n"
    "# kept in C:\\\n"
    "max_cmd_retries = \"10\";\n"
    "preferred_lb = \"rr.tpg\";\n"
    "[vendors]\n";

const char *const kConfKeptAsItWas =
    "[common]\n"
    "version = 2;\n"
    "disk_timeout = 120;\n"
    "default_loadbalance = round-robin;\n"
    "lun_trespass = off;\n"
    "max_cmd_retries = 15;\n"
    "timezone_offset = 0;\n"
    "[vendors]\n"
    "ruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
    "driver = \"kq-default\";\n";

// The log line and the line on standard error that name an old key not carried.
std::string KeyLeftLog(const std::string &key, const std::string &value, int line, const std::string &why)
{
    return "WARN UpgradeNameOldKeysLeft: Cfg key (" + key + ") value (" + value + ") at line " +
           std::to_string(line) + " of " + kNoBackup + " not carried: " + why;
}
std::string KeyLeft(const std::string &key, const std::string &value, int line, const std::string &why)
{
    // Ends in a line feed, unlike the log form, because RunCase compares standard error as one
    // string and these pieces are joined to build it. The value is quoted here and in brackets in
    // the log, so the two texts cannot share one helper.
    return kNoBackup + ": the key " + key + " = \"" + value + "\" on line " + std::to_string(line) +
           " is not carried: " + why + "\n";
}
// The rewrite replaces values and does not add keys: max_busy_retries "40" is valid, but with no
// such line in the current file it has nowhere to go.
const std::string kNoValue = "/etc/vx_plus.conf holds no value of it to replace";
// Ends in a blank, since the caller appends the range or the list of accepted words in brackets.
const std::string kReaderRefuses = "a value its reader would not take ";

// Adds nothing to the base; the class name gives these tests their own suite name, by which they
// can be filtered.
class ConfshiftR5 : public ConfshiftCases {};

// The whole table runs under one temporary root, as the fixture is set up once per test. That
// works because RunCase replaces or removes the four files and the log before the tool starts, so
// the order of the rows does not matter.
TEST_F(ConfshiftR5, CarriesTheOldReleaseIntoBothFiles)
{
    // A row that omits the last field demands silence on standard error. Log lines must be in
    // order: the XML items first, then keys left behind, then rules, then main's result. A missing
    // backup still exits with 0, while an extra word exits with 1 and prints nothing; its "Arg
    // number (3)" counts the program, "-r5" and "now". Texts held as std::string are passed by
    // c_str(), which is valid because they live at namespace scope and outlast the table.
    const Case cases[] = {
        {"no backup: nothing changes", {"-r5"}, nullptr, kCurConf, kCurXml, nullptr, 0, nullptr,
         nullptr,
         {"ERROR CheckFileValid: Open file (" + kNoBackup + ") failed",
          "WARN UpgradeFromR5ToR8: vx.conf old file (" + kNoBackup +
              ") not exist, didn't inherit r5 cfg to r8",
          "INFO main: [0] Handle cmd ($0 -r5) [Succeed]."},
         kNoBackup + ": missing; nothing carried\n"},
        {"every mapped key, trespass on, an unknown XML item", {"-r5"}, kOldAllMapped, kCurConf,
         kXmlWithExtra, nullptr, 0, kConfFromAllMapped, kXmlFromAllMapped,
         {"WARN InheritR5CfgToR8Xml: Xml cfg key (extra) not inherit from R5 cfg.",
          "INFO main: [0] Handle cmd ($0 -r5) [Succeed]."}},
        {"trespass off, a mapped key missing keeps its item, one the XML lacks is added", {"-r5"},
         kOldOffNoController, kCurConf, kXmlTwoItems, nullptr, 0, kConfFromOff, kXmlTwoItemsOff,
         {"ERROR GetR5CommonCfgValue: Not found key(lb_controller)",
          "WARN GetR5Cfg: R5 cfg key (lb_controller) failed",
          "WARN InheritR5CfgToR8Xml: Xml cfg key (workingmode) not inherit from R5 cfg.",
          "INFO main: [0] Handle cmd ($0 -r5) [Succeed]."}},
        {"a key the old file lacks or leaves empty keeps the current value, the empty one named; one it "
         "holds is carried, up to 63 characters",
         {"-r5"}, kOldEmptyAndLongest.c_str(), kCurForEmptyOld, kXmlFourItems, nullptr, 0,
         kConfFromEmptyAndLongest.c_str(), kXmlFromEmptyAndLongest.c_str(),
         {"ERROR GetR5CommonCfgValue: Not found key(lb_controller)",
          "WARN GetR5Cfg: R5 cfg key (lb_controller) failed",
          "WARN InheritR5CfgToR8Xml: Xml cfg key (workingmode) not inherit from R5 cfg.",
          "ERROR GetR5CommonCfgValue: Not found key(default_loadbalance)",
          "WARN GetR5Cfg: R5 cfg key (default_loadbalance) failed",
          "WARN InheritR5CfgToR8Xml: Xml cfg key (loadbalancemode) not inherit from R5 cfg.",
          KeyLeftLog("lb_controller", "", 2, kReaderRefuses + "(not one of 0, 1)"),
          "INFO main: [0] Handle cmd ($0 -r5) [Succeed]."},
         KeyLeft("lb_controller", "", 2, kReaderRefuses + "(not one of 0, 1)")},
        {"common keys and rules of both files", {"-r5"}, kOldKeysAndRules, kCurKeysAndRules,
         kXmlEmptyCommon, nullptr, 0, kConfFromKeysAndRules, kXmlEmptyCommonSaved,
         {KeyLeftLog("max_busy_retries", "40", 7, kNoValue),
          "WARN NameHeld: Vendor cfg at line 10 of " + kNoBackup + " not carried: " + kNoBackup + " line 9" + kHeldBy,
          "WARN NameHeld: Vendor cfg at line 11 of " + kNoBackup + " not carried: /etc/vx_plus.conf line 11" + kHeldBy,
          "WARN NameLeftBehind: Vendor cfg at line 14 of " + kNoBackup +
              " not taken whole (unknown key \"colour\") and can't be rebuilt (narrowed by revision_id, which a "
              "rebuild from its vendor and product would drop), didn't inherit",
          "WARN NameLeftBehind: Vendor cfg at line 15 of " + kNoBackup +
              " not taken whole (unknown key \"colour\") and can't be rebuilt (no driver), didn't inherit",
          "INFO main: [0] Handle cmd ($0 -r5) [Succeed]."},
         KeyLeft("max_busy_retries", "40", 7, kNoValue) +
             kNoBackup + ": the rule on line 10 is not carried: " + kNoBackup + " line 9" + kHeldBy + "\n" +
             kNoBackup + ": the rule on line 11 is not carried: /etc/vx_plus.conf line 11" + kHeldBy + "\n" +
             kNoBackup + ": the rule on line 14 is left behind: not taken as it stands (unknown key \"colour\") nor "
                         "rebuilt (narrowed by revision_id, which a rebuild from its vendor and product would drop)\n" +
             kNoBackup + ": the rule on line 15 is left behind: not taken as it stands (unknown key \"colour\") nor "
                         "rebuilt (no driver)\n"},
        {"no common key in either file", {"-r5"}, kOldNoKeys, kCurRuleOnly, kXmlEmptyCommon,
         nullptr, 0, kCurRuleOnly, kXmlEmptyCommonSaved,
         {"INFO main: [0] Handle cmd ($0 -r5) [Succeed]."}},
        {"rules lacking the same key are not carried again", {"-r5"}, kOldOneKeyRules,
         kCurOneKeyRules, kXmlEmptyCommon, nullptr, 0, kCurOneKeyRules, kXmlEmptyCommonSaved,
         {"WARN NameHeld: Vendor cfg at line 3 of " + kNoBackup + " not carried: /etc/vx_plus.conf line 3" + kHeldBy,
          "WARN NameHeld: Vendor cfg at line 4 of " + kNoBackup + " not carried: /etc/vx_plus.conf line 4" + kHeldBy,
          "INFO main: [0] Handle cmd ($0 -r5) [Succeed]."},
         kNoBackup + ": the rule on line 3 is not carried: /etc/vx_plus.conf line 3" + kHeldBy + "\n" + kNoBackup +
             ": the rule on line 4 is not carried: /etc/vx_plus.conf line 4" + kHeldBy + "\n"},
        {"a second run adds none of them", {"-r5"}, kOldOneKeyRules, kCurOneKeyRules,
         kXmlEmptyCommonSaved, nullptr, 0, kCurOneKeyRules, kXmlEmptyCommonSaved,
         {"WARN NameHeld: Vendor cfg at line 3 of " + kNoBackup + " not carried: /etc/vx_plus.conf line 3" + kHeldBy,
          "WARN NameHeld: Vendor cfg at line 4 of " + kNoBackup + " not carried: /etc/vx_plus.conf line 4" + kHeldBy,
          "INFO main: [0] Handle cmd ($0 -r5) [Succeed]."},
         kNoBackup + ": the rule on line 3 is not carried: /etc/vx_plus.conf line 3" + kHeldBy + "\n" + kNoBackup +
             ": the rule on line 4 is not carried: /etc/vx_plus.conf line 4" + kHeldBy + "\n"},
        {"a fresh installation: each item the old file holds is added, the others stay unset", {"-r5"},
         kOldTwoSettings, kCurConf, kXmlShipped, nullptr, 0, kConfFromTwoSettings, kXmlShippedWithTwo,
         {"INFO main: [0] Handle cmd ($0 -r5) [Succeed]."}},
        {"a second run changes nothing", {"-r5"}, kOldTwoSettings, kConfFromTwoSettings, kXmlShippedWithTwo, nullptr,
         0, kConfFromTwoSettings, kXmlShippedWithTwo, {"INFO main: [0] Handle cmd ($0 -r5) [Succeed]."}},
        {"no common section: one is made for the items", {"-r5"}, kOldTwoSettings, kCurConf, kXmlNoCommon,
         nullptr, 0, kConfFromTwoSettings, kXmlMadeCommon,
         {"ERROR GetXmlNode: There is no /vxcfg/common in XML", "INFO main: [0] Handle cmd ($0 -r5) [Succeed]."}},
        {"values the items refuse are not carried and are named", {"-r5"}, kOldRefused, kCurConf, kXmlTwoSet,
         nullptr, 0, kConfFromRefused, kXmlTwoSetOneAdded,
         {"WARN UpgradeNameRefusedValue: Value (disable) of cfg key (default_loadbalance) in " + kNoBackup +
              " refused by xml cfg item (loadbalancemode): not one of round-robin, min-queue-depth, min-task, "
              "didn't inherit",
          "WARN UpgradeNameRefusedValue: Value (100) of cfg key (max_cmd_retries) in " + kNoBackup +
              " refused by xml cfg item (ioretry): not a number from 0 to 60, didn't inherit",
          "WARN UpgradeNameRefusedValue: Value (99) of cfg key (cmd_retry_delay) in " + kNoBackup +
              " refused by xml cfg item (ioretrydelay): not a number from 0 to 10, didn't inherit",
          "INFO main: [0] Handle cmd ($0 -r5) [Succeed]."},
         kNoBackup + ": the value \"disable\" of default_loadbalance is refused for loadbalancemode (not one of "
                     "round-robin, min-queue-depth, min-task); not carried into /etc/dozi_rod_uded.xml\n" +
             kNoBackup + ": the value \"100\" of max_cmd_retries is refused for ioretry (not a number from 0 to 60); "
                         "not carried into /etc/dozi_rod_uded.xml\n" +
             kNoBackup + ": the value \"99\" of cmd_retry_delay is refused for ioretrydelay (not a number from 0 to "
                         "10); not carried into /etc/dozi_rod_uded.xml\n"},
        {"every key not carried is named with its value, its line and why", {"-r5"}, kOldNotCarried, kCurConf,
         kXmlEmptyCommon, nullptr, 0, kConfKeptAsItWas, kXmlEmptyCommonSaved,
         {KeyLeftLog("lun_trespass", "1", 2, kReaderRefuses + "(not one of on, off)"),
          KeyLeftLog("holdon_timeout", "900", 3, kReaderRefuses + "(not a number from 0 to 600)"),
          KeyLeftLog("default_loadbalance", "rr", 4,
                     kReaderRefuses + "(not one of disable, round-robin, min-queue-depth, min-task)"),
          KeyLeftLog("lb_min_io", "0", 5, kReaderRefuses + "(not a number from 1 to 1024)"),
          KeyLeftLog("colour", "red", 6, "not a known key"), KeyLeftLog("max_busy_retries", "40", 7, kNoValue),
          KeyLeftLog("max_cmd_retries", "10", 9, "joined to line 8 by a backslash"),
          KeyLeftLog("preferred_lb", "rr.tpg", 10, "not a key the rewrite of /etc/vx_plus.conf carries"),
          "INFO main: [0] Handle cmd ($0 -r5) [Succeed]."},
         KeyLeft("lun_trespass", "1", 2, kReaderRefuses + "(not one of on, off)") +
             KeyLeft("holdon_timeout", "900", 3, kReaderRefuses + "(not a number from 0 to 600)") +
             KeyLeft("default_loadbalance", "rr", 4,
                     kReaderRefuses + "(not one of disable, round-robin, min-queue-depth, min-task)") +
             KeyLeft("lb_min_io", "0", 5, kReaderRefuses + "(not a number from 1 to 1024)") +
             KeyLeft("colour", "red", 6, "not a known key") + KeyLeft("max_busy_retries", "40", 7, kNoValue) +
             KeyLeft("max_cmd_retries", "10", 9, "joined to line 8 by a backslash") +
             KeyLeft("preferred_lb", "rr.tpg", 10, "not a key the rewrite of /etc/vx_plus.conf carries")},
        {"a second word", {"-r5", "now"}, kOldAllMapped, kCurConf, kCurXml, nullptr, 1, nullptr,
         nullptr,
         {"ERROR UpgradeFromR5ToR8: Arg number (3) invalid, Usage: [-r5|-r8].",
          "ERROR main: [0] Handle cmd (-r5) [Failed]."}},
    };
    // RunCase checks with EXPECT macros, so a failing row does not keep the later ones from
    // running, and its trace gives the row's name.
    for (const Case &c : cases) RunCase(c);
}

}  // namespace
}  // namespace cfguptest
