// "-r8": the backup XML merged into the current one (common items take the old text, old array
// and LUN blocks are merged in, one block per serial number or WWN), then the main file rewritten
// from its backup as for "-r5".
#include "confshift_env.h"

namespace cfguptest {
namespace {

// The longest text an item takes, and one character more. Different letters let a failed
// comparison show at once which of the two turned up.
const std::string k63(63, 'x');
const std::string k64(64, 'y');

// Its common section has four items, one for each outcome: missing in the backup, too long,
// replaced, and replaced at full length. It has an array block of its own and no lun section, so
// one part is merged and the other created.
const std::string kNewXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <workingmode>0</workingmode>\n"
    "    <luntrespass>0</luntrespass>\n"
    "    <ioretry>15</ioretry>\n"
    "    <ioretrydelay>5</ioretrydelay>\n"
    "  </common>\n"
    "  <array>\n"
    "    <new sn=\"n\"/>\n"
    "  </array>\n"
    "</vxcfg>\n";

// Within this namespace the name hides the path constant kOldXml of the header: here it is the
// text, and the path is kBakXml. RunCase, defined in the header, still uses the path. The item
// gone has no counterpart in kNewXml.
const std::string kOldXml =
    "<?xml version=\"1.0\"?>\n"
    "<vxcfg><common><ioretry>10</ioretry><luntrespass>" + k64 + "</luntrespass>"
    "<ioretrydelay>" + k63 + "</ioretrydelay><gone>1</gone></common>"
    "<array><a sn=\"1\"><iotimeout>30</iotimeout></a></array>"
    "<lun><l wwn=\"w1\"><x>a &amp; b</x></l></lun></vxcfg>\n";

// luntrespass keeps 0 because 64 characters are too many, while the 63 letters replace
// ioretrydelay although they are no number: an item already present takes the old text without a
// range check. gone is dropped without a log line. Block a follows the current block, attributes
// survive, and the lun section is created with its &amp; still escaped.
const std::string kMergedXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <workingmode>0</workingmode>\n"
    "    <luntrespass>0</luntrespass>\n"
    "    <ioretry>10</ioretry>\n"
    "    <ioretrydelay>" + k63 + "</ioretrydelay>\n"
    "  </common>\n"
    "  <array>\n"
    "    <new sn=\"n\"/>\n"
    "    <a sn=\"1\">\n"
    "      <iotimeout>30</iotimeout>\n"
    "    </a>\n"
    "  </array>\n"
    "  <lun>\n"
    "    <l wwn=\"w1\">\n"
    "      <x>a &amp; b</x>\n"
    "    </l>\n"
    "  </lun>\n"
    "</vxcfg>\n";

// The missing common and lun sections are logged and do not fail the run; the array block must
// still be carried.
const std::string kOldXmlNoCommon =
    "<?xml version=\"1.0\"?>\n<vxcfg><array><a/></array></vxcfg>\n";

// Parsed, the value is a<b&c. It has to be escaped again on saving, or the result would not be
// well-formed XML.
const std::string kOldXmlText =
    "<?xml version=\"1.0\"?>\n<vxcfg><common><ioretry>a&lt;b&amp;c</ioretry></common></vxcfg>\n";

// The smallest current XML that still has an item to keep or replace. It lacks array, so carrying
// a block means creating the section first.
const char *const kNewXmlOneItem =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <ioretry>15</ioretry>\n"
    "  </common>\n"
    "</vxcfg>\n";

// ioretry keeps 15, having no old value, and the created array section is placed after common.
const char *const kXmlOneItemWithOldArray =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <ioretry>15</ioretry>\n"
    "  </common>\n"
    "  <array>\n"
    "    <a/>\n"
    "  </array>\n"
    "</vxcfg>\n";

// The escapes must be exactly those of the backup: text written without them would start a tag,
// and text escaped twice would read &amp;lt;.
const char *const kXmlOneItemText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <ioretry>a&lt;b&amp;c</ioretry>\n"
    "  </common>\n"
    "</vxcfg>\n";

// An item the old common node holds empty is carried empty; one it lacks keeps its value.
const char *const kOldXmlEmptyItem =
    "<?xml version=\"1.0\"?>\n<vxcfg><common><ioretry/></common></vxcfg>\n";

// Sets two items where the backup has one, so that an absent item and an empty one are tested side
// by side.
const char *const kNewXmlTwoItems =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <workingmode>0</workingmode>\n"
    "    <ioretry>15</ioretry>\n"
    "  </common>\n"
    "</vxcfg>\n";

// ioretry loses its 15, unlike under "-r5", where an empty old value counts as missing.
// workingmode keeps 0 and is named in a warning.
const char *const kXmlTwoItemsOneEmptied =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <workingmode>0</workingmode>\n"
    "    <ioretry/>\n"
    "  </common>\n"
    "</vxcfg>\n";

const char *const kOldConf =
    "[common]\n"
    "max_cmd_retries = \"10\";\n"
    "lb_min_io = \"8\";\n"
    "[vendors]\n"
    "ruler_name = \"Ruler_OLD_ONE\", vendor_id = \"OLD\", product_id = \"ONE\", driver = \"old-drv\";\n";

// max_cmd_retries takes 10 and moves behind the kept keys, and the old rule is appended with its
// own driver. No lb_min_io line appears, since the current file had none.
const char *const kConfFromOld =
    "[common]\n"
    "version = 2;\n"
    "disk_timeout = 120;\n"
    "default_loadbalance = round-robin;\n"
    "lun_trespass = off;\n"
    "timezone_offset = 0;\n"
    "max_cmd_retries = 10;\n"
    "[vendors]\n"
    "ruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
    "driver = \"kq-default\";\n"
    "ruler_name = \"Ruler_OLD_ONE\", vendor_id = \"OLD\", product_id = \"ONE\", driver = \"old-drv\";\n";

// Paths as the tool prints them; Put adds the temporary root when a test writes there.
const std::string kBakConf = "/opt/Varnex_NVMe/backup/vx_plus.conf.bak";
// Unlike the main file's backup, this one is required: without it "-r8" exits with 1.
const std::string kBakXml = "/opt/Varnex_NVMe/backup/dozi_rod_uded.xml.bak";
// Expected on standard error by the cases that leave out the main file's backup. They still exit
// with 0, with the XML merged and the main file untouched.
const std::string kNoBakConf = kBakConf + ": missing; not carried into /etc/vx_plus.conf\n";

// A fresh installation: the shipped XML holds no common item. Of the backup's, each item this
// release knows as a common item is added, the first of its name (the one the store reads), when
// its value is one a setting of it takes; an array-only or unknown item is not carried.

const std::string kOldXmlSettings =
    "<?xml version=\"1.0\"?>\n"
    "<vxcfg><common>"
    "<failbackdelaytime>99</failbackdelaytime><ioretry>7</ioretry><ioretry>8</ioretry>"
    "<qgw_remote>x</qgw_remote><colour>red</colour><ioretrydelay>11</ioretrydelay><ioretrydelay>5</ioretrydelay>"
    "<loadbalancemode>min-task</loadbalancemode><tw_mode>a &amp; b</tw_mode><!-- set by hand -->"
    "<io_timeout>" + std::string(64, '1') + "</io_timeout><lb_io_threshold>" + std::string(63, '0') +
    "</lb_io_threshold>"
    "</common><array><arraySN1><workingmode>1</workingmode></arraySN1></array><lun/></vxcfg>\n";

// The first ioretry, 7, wins over 8. ioretrydelay is missing because its first value, 11, is
// refused, and the valid 5 behind it is not tried instead. io_timeout is too long, and 63 zeros
// make 0, below the minimum of 1 for lb_io_threshold. The array block is carried with its
// contents.
const char *const kXmlFromSettings =
    "<?xml version=\"1.0\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <failbackdelaytime>99</failbackdelaytime>\n"
    "    <ioretry>7</ioretry>\n"
    "    <loadbalancemode>min-task</loadbalancemode>\n"
    "    <tw_mode>a &amp; b</tw_mode>\n"
    "  </common>\n"
    "  <array>\n"
    "    <arraySN1>\n"
    "      <workingmode>1</workingmode>\n"
    "    </arraySN1>\n"
    "  </array>\n"
    "  <lun/>\n"
    "</vxcfg>\n";

// The current XML's items keep their place and take the old value; those it lacks come after.
const char *const kXmlOneSet =
    "<?xml version=\"1.0\"?>\n<vxcfg>\n  <common>\n    <ioretry>15</ioretry>\n  </common>\n</vxcfg>\n";

// ioretry comes first because it was there already, although the backup lists failbackdelaytime
// before it. The added items follow in the backup's order.
const char *const kXmlOneSetAndAdded =
    "<?xml version=\"1.0\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <ioretry>7</ioretry>\n"
    "    <failbackdelaytime>99</failbackdelaytime>\n"
    "    <loadbalancemode>min-task</loadbalancemode>\n"
    "    <tw_mode>a &amp; b</tw_mode>\n"
    "  </common>\n"
    "  <array>\n"
    "    <arraySN1>\n"
    "      <workingmode>1</workingmode>\n"
    "    </arraySN1>\n"
    "  </array>\n"
    "  <lun/>\n"
    "</vxcfg>\n";

// Without a common section one is made, as the store makes it: the root's last child.
const char *const kXmlWithoutCommon = "<?xml version=\"1.0\"?>\n<vxcfg><array/></vxcfg>\n";
// Has neither array nor lun, so both are logged as not inherited, and the empty array of the
// current file must stay.
const char *const kOldXmlOneItem = "<?xml version=\"1.0\"?>\n<vxcfg><common><ioretry>7</ioretry></common></vxcfg>\n";
// The new section comes after array, with the one item in it.
const char *const kXmlCommonMadeForOne =
    "<?xml version=\"1.0\"?>\n<vxcfg>\n  <array/>\n  <common>\n    <ioretry>7</ioretry>\n  </common>\n</vxcfg>\n";

// The refusals come in the order of the backup's items. The length is checked apart from the
// range: the 64 digits are reported as too long, while the 63 zeros pass that check and fail as a
// number.
const std::string kRefused =
    kBakXml + ": the value \"11\" of ioretrydelay is refused (not a number from 0 to 10); not carried into "
              "/etc/dozi_rod_uded.xml\n" +
    kBakXml + ": the value \"" + std::string(64, '1') + "\" of io_timeout is refused (longer than 63 characters); not "
              "carried into /etc/dozi_rod_uded.xml\n" +
    kBakXml + ": the value \"" + std::string(63, '0') + "\" of lb_io_threshold is refused (not a number from 1 to "
              "10000); not carried into /etc/dozi_rod_uded.xml\n";
// Key and item have the same name, as both sides are XML; under "-r5" the same message names a
// main-file key and a different item.
const std::string kLogRefused11 = "WARN UpgradeNameRefusedValue: Value (11) of cfg key (ioretrydelay) in " + kBakXml +
                                  " refused by xml cfg item (ioretrydelay): not a number from 0 to 10, didn't inherit";
// The value is logged in full, though its length is the reason for the refusal.
const std::string kLogRefusedLong = "WARN UpgradeNameRefusedValue: Value (" + std::string(64, '1') +
                                    ") of cfg key (io_timeout) in " + kBakXml +
                                    " refused by xml cfg item (io_timeout): longer than 63 characters, didn't inherit";
// The reason is the range, 1 to 10000, and not the length, which is just within the limit.
const std::string kLogRefused63 = "WARN UpgradeNameRefusedValue: Value (" + std::string(63, '0') +
                                  ") of cfg key (lb_io_threshold) in " + kBakXml +
                                  " refused by xml cfg item (lb_io_threshold): not a number from 1 to 10000, didn't "
                                  "inherit";

// Gives the "-r8" tests a suite name of their own; setup and checks are inherited unchanged.
class ConfshiftR8 : public ConfshiftCases {};

// The rows pin the order of the work as well as its result: the XML is merged first and the main
// file follows. In the first row a good main-file backup is present, yet nothing is written,
// because the missing XML ends the run before it.
TEST_F(ConfshiftR8, MergesTheBackupsIntoTheCurrentFiles)
{
    // Most rows leave out the main file's backup to keep the XML merge apart, and so end with the
    // same two warnings about it. Lookups of a missing section are logged as errors in runs that
    // still exit with 0, so a test must judge success by the status and main's last line.
    const Case cases[] = {
        {"no backup XML: nothing is written", {"-r8"}, kOldConf, kCurConf, kCurXml, nullptr, 1,
         nullptr, nullptr,
         {"ERROR OpenXmlFile: Load XML cfg file " + kBakXml + " failed",
          "ERROR InheritR8Xml: Get old xml file path failed when inheriting R8 xml.",
          "ERROR UpgradeFromR8ToR8: Inherit R8 xml cfg failed.",
          "ERROR main: [0] Handle cmd (-r8) [Failed]."},
         kBakXml + ": missing\n"},
        {"items, long values, array and LUN nodes; no backup main file", {"-r8"}, nullptr,
         kCurConf, kNewXml.c_str(), kOldXml.c_str(), 0, nullptr, kMergedXml.c_str(),
         {"WARN GetOldXmlValue: Node (workingmode) not exsit in old xml file",
          "WARN MergeXmlCfg: Xml cfg key (workingmode) not inherit from old xml cfg",
          "ERROR GetOldXmlValue: Buffer size too small to hold the value of node (luntrespass)",
          "WARN MergeXmlCfg: Xml cfg key (luntrespass) not inherit from old xml cfg",
          "ERROR CheckFileValid: Open file (" + kBakConf + ") failed",
          "WARN InheritR8VxCfg: vx.conf old file (" + kBakConf + ") not exist, didn't inherit vx cfg",
          "INFO main: [0] Handle cmd ($0 -r8) [Succeed]."},
         kNoBakConf},
        {"old XML without a common node; backup main file rewrites the current one, a key only the backup "
         "sets named",
         {"-r8"}, kOldConf, kCurConf, kNewXmlOneItem, kOldXmlNoCommon.c_str(), 0, kConfFromOld,
         kXmlOneItemWithOldArray,
         {"ERROR GetXmlNode: There is no /vxcfg/common in XML",
          "ERROR GetOldXmlValue: Get R8 old xml common node failed.",
          "WARN MergeXmlCfg: Xml cfg key (ioretry) not inherit from old xml cfg",
          "ERROR GetXmlNode: There is no /vxcfg/lun in XML",
          "WARN MergeXmlCfg: Get old xml lun node failed, didn't inherit lun cfg.",
          "WARN UpgradeNameOldKeysLeft: Cfg key (lb_min_io) value (8) at line 3 of " + kBakConf +
              " not carried: /etc/vx_plus.conf holds no value of it to replace",
          "INFO main: [0] Handle cmd ($0 -r8) [Succeed]."},
         kBakConf + ": the key lb_min_io = \"8\" on line 3 is not carried: /etc/vx_plus.conf holds no value of it "
                    "to replace\n"},
        {"markup characters in an old value stay text", {"-r8"}, nullptr, kCurConf,
         kNewXmlOneItem, kOldXmlText.c_str(), 0, nullptr, kXmlOneItemText,
         {"ERROR GetXmlNode: There is no /vxcfg/array in XML",
          "WARN MergeXmlCfg: Get old xml array node failed, didn't inherit array cfg.",
          "ERROR GetXmlNode: There is no /vxcfg/lun in XML",
          "WARN MergeXmlCfg: Get old xml lun node failed, didn't inherit lun cfg.",
          "ERROR CheckFileValid: Open file (" + kBakConf + ") failed",
          "WARN InheritR8VxCfg: vx.conf old file (" + kBakConf + ") not exist, didn't inherit vx cfg",
          "INFO main: [0] Handle cmd ($0 -r8) [Succeed]."},
         kNoBakConf},
        {"an item the old file holds empty is carried empty, one it lacks keeps its value",
         {"-r8"}, nullptr, kCurConf, kNewXmlTwoItems, kOldXmlEmptyItem, 0, nullptr,
         kXmlTwoItemsOneEmptied,
         {"WARN GetOldXmlValue: Node (workingmode) not exsit in old xml file",
          "WARN MergeXmlCfg: Xml cfg key (workingmode) not inherit from old xml cfg",
          "ERROR GetXmlNode: There is no /vxcfg/array in XML",
          "WARN MergeXmlCfg: Get old xml array node failed, didn't inherit array cfg.",
          "ERROR GetXmlNode: There is no /vxcfg/lun in XML",
          "WARN MergeXmlCfg: Get old xml lun node failed, didn't inherit lun cfg.",
          "ERROR CheckFileValid: Open file (" + kBakConf + ") failed",
          "WARN InheritR8VxCfg: vx.conf old file (" + kBakConf + ") not exist, didn't inherit vx cfg",
          "INFO main: [0] Handle cmd ($0 -r8) [Succeed]."},
         kNoBakConf},
        {"a second word", {"-r8", "now"}, kOldConf, kCurConf, kCurXml, kOldXml.c_str(), 1, nullptr,
         nullptr,
         {"ERROR UpgradeFromR8ToR8: Arg number (3) invalid, Usage: [-r5|-r8].",
          "ERROR main: [0] Handle cmd (-r8) [Failed]."}},
        {"a fresh installation: the backup's common items are added, checked", {"-r8"}, nullptr, kCurConf,
         kXmlShipped, kOldXmlSettings.c_str(), 0, nullptr, kXmlFromSettings,
         {kLogRefused11, kLogRefusedLong, kLogRefused63, "ERROR CheckFileValid: Open file (" + kBakConf + ") failed",
          "WARN InheritR8VxCfg: vx.conf old file (" + kBakConf + ") not exist, didn't inherit vx cfg",
          "INFO main: [0] Handle cmd ($0 -r8) [Succeed]."},
         kRefused + kNoBakConf},
        {"an item the current XML holds takes the old value; those it lacks are added after it", {"-r8"}, nullptr,
         kCurConf, kXmlOneSet, kOldXmlSettings.c_str(), 0, nullptr, kXmlOneSetAndAdded,
         {kLogRefused11, kLogRefusedLong, kLogRefused63, "ERROR CheckFileValid: Open file (" + kBakConf + ") failed",
          "WARN InheritR8VxCfg: vx.conf old file (" + kBakConf + ") not exist, didn't inherit vx cfg",
          "INFO main: [0] Handle cmd ($0 -r8) [Succeed]."},
         kRefused + kNoBakConf},
        {"no common section: one is made for the items", {"-r8"}, nullptr, kCurConf, kXmlWithoutCommon, kOldXmlOneItem,
         0, nullptr, kXmlCommonMadeForOne,
         {"ERROR GetXmlNode: There is no /vxcfg/common in XML", "ERROR GetXmlNode: There is no /vxcfg/array in XML",
          "WARN MergeXmlCfg: Get old xml array node failed, didn't inherit array cfg.",
          "ERROR GetXmlNode: There is no /vxcfg/lun in XML",
          "WARN MergeXmlCfg: Get old xml lun node failed, didn't inherit lun cfg.",
          "ERROR CheckFileValid: Open file (" + kBakConf + ") failed",
          "WARN InheritR8VxCfg: vx.conf old file (" + kBakConf + ") not exist, didn't inherit vx cfg",
          "INFO main: [0] Handle cmd ($0 -r8) [Succeed]."},
         kNoBakConf},
    };
    // The rows share one temporary root; RunCase puts fresh files in place for each, so no row
    // sees the merge of the one before.
    for (const Case &c : cases) RunCase(c);
}

// The installation a repeated upgrade meets: blocks the backup and the current file share, with
// items only one of them holds.
const char *const kCurXmlBlocks =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <ioretry>15</ioretry>\n"
    "  </common>\n"
    "  <array>\n"
    "    <arraySN1>\n"
    "      <workingmode>1</workingmode>\n"
    "    </arraySN1>\n"
    "  </array>\n"
    "  <lun>\n"
    "    <lunWWN1>\n"
    "      <iosuspensiontime>30</iosuspensiontime>\n"
    "    </lunWWN1>\n"
    "  </lun>\n"
    "</vxcfg>\n";

// Shares arraySN1 and lunWWN1 with the current file, with differing values, and adds one block to
// each section. Blocks are told apart by element name here, as they have no attributes.
const char *const kOldXmlBlocks =
    "<?xml version=\"1.0\"?>\n"
    "<vxcfg><common><ioretry>10</ioretry></common>"
    "<array><arraySN1><workingmode>0</workingmode><io_timeout>90</io_timeout></arraySN1>"
    "<arraySN2><luntrespass>1</luntrespass></arraySN2></array>"
    "<lun><lunWWN1><iosuspensiontime>60</iosuspensiontime></lunWWN1>"
    "<lunWWN2><alarmenable>0</alarmenable></lunWWN2></lun></vxcfg>\n";

// Precedence differs by section. In common the backup wins, so ioretry becomes 10. In a shared
// block the current file wins: workingmode stays 1 against 0 and iosuspensiontime 30 against 60,
// and only what it lacks is added, here io_timeout 90. Blocks new to the file go after the
// existing ones.
const char *const kMergedXmlBlocks =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <ioretry>10</ioretry>\n"
    "  </common>\n"
    "  <array>\n"
    "    <arraySN1>\n"
    "      <workingmode>1</workingmode>\n"
    "      <io_timeout>90</io_timeout>\n"
    "    </arraySN1>\n"
    "    <arraySN2>\n"
    "      <luntrespass>1</luntrespass>\n"
    "    </arraySN2>\n"
    "  </array>\n"
    "  <lun>\n"
    "    <lunWWN1>\n"
    "      <iosuspensiontime>30</iosuspensiontime>\n"
    "    </lunWWN1>\n"
    "    <lunWWN2>\n"
    "      <alarmenable>0</alarmenable>\n"
    "    </lunWWN2>\n"
    "  </lun>\n"
    "</vxcfg>\n";

// Each array and LUN block stands once whatever the upgrade meets: a second run, or a backup that
// is the current file itself, changes nothing more.
TEST_F(ConfshiftR8, AnotherRunOrABackupEqualToTheFileAddsNoBlock)
{
    // Smaller than Case, as the log and the main file are not checked here; what counts is that
    // the XML stops changing.
    const struct {
        const char *name;
        const char *curXml;
        const char *oldXml;  // nullptr: the current file itself
        const char *want;
    } cases[] = {
        {"blocks both hold: one block, the current value first, the backup's other items added",
         kCurXmlBlocks, kOldXmlBlocks, kMergedXmlBlocks},
        {"the backup is the current file", kMergedXmlBlocks, nullptr, kMergedXmlBlocks},
        {"common items the current file lacks: added once", kXmlShipped, kOldXmlSettings.c_str(), kXmlFromSettings},
    };
    // The last row turns added items into existing ones: after the first run ioretry is in the
    // file, so the second run takes the replacing path and must again pick 7, not 8.
    for (const auto &c : cases) {
        // The macro ties the row's name to the failures of both runs.
        SCOPED_TRACE(c.name);
        // Without this backup the main file is left alone and the test is about the XML only.
        Put(kBakConf, nullptr);
        Put(kConf, kCurConf);
        Put(kXml, c.curXml);
        // The substitution is needed because Put removes the file when given nullptr, and a
        // missing backup XML would make the run fail.
        Put(kBakXml, c.oldXml != nullptr ? c.oldXml : c.curXml);
        // The files are put in place before this loop and not inside it, so the second run starts
        // from the first one's result. Comparing after both runs also shows that the first was
        // already complete.
        for (int run = 1; run <= 2; ++run) {
            // Tells a wrong merge (run 1) from a merge that does not settle (run 2).
            SCOPED_TRACE(run);
            const testproc::Result r = Run({"-r8"});
            // The output is attached to explain a failure; it is not compared, since refusals and
            // the missing backup are expected to print.
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(Read(kXml), c.want);
        }
    }
}

// A current main file that cannot be parsed is left as it is: the XML merge is saved, the command
// fails and standard error names the file and the line.
TEST_F(ConfshiftR8, AMainFileThatCannotBeParsedIsLeftAlone)
{
    const std::string damaged = std::string(kCurConf) + "ruler_name = \"Ruler_CUT\", vendor_id = \"CU";
    // A good backup, so that the failure can come from the current file alone.
    Put(kBakConf, kOldConf);
    Put(kConf, damaged.c_str());
    // With the backup XML below, this gives the merge already known from the markup case, so
    // kXmlOneItemText can be reused.
    Put(kXml, kNewXmlOneItem);
    Put(kBakXml, kOldXmlText.c_str());
    const testproc::Result r = Run({"-r8"});
    EXPECT_EQ(r.status, 1);
    // Run does not split the two streams, so the message for standard error arrives in out. It is
    // the whole output: the warnings of the XML merge go to the log alone.
    EXPECT_EQ(r.out, "/etc/vx_plus.conf: not parsable (line 10: no closing quote)\n");
    // Compared with the damaged text byte for byte: neither a partial rewrite nor a dropped last
    // line is accepted.
    EXPECT_EQ(Read(kConf), damaged);
    // The merge is saved before the main file is read, and the later failure does not undo it. A
    // failed "-r8" can therefore leave a changed XML behind.
    EXPECT_EQ(Read(kXml), kXmlOneItemText);
    const std::vector<std::string> log = Log();
    // Must be an ASSERT: with fewer than four entries, end() - 4 below would point before the
    // first one.
    ASSERT_GE(log.size(), 4u);
    // Compares the tail alone, because the merge logs the missing array and lun sections first.
    // The four lines show the error passed up from InheritVxCfg to main.
    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
              (std::vector<std::string>{
                  "ERROR InheritVxCfg: Cfg file (/etc/vx_plus.conf) can't be parsed, didn't upgrade vx cfg",
                  "ERROR InheritR8VxCfg: Inherit R8 cfg failed.",
                  "ERROR UpgradeFromR8ToR8: Inherit R8 vx cfg failed.",
                  "ERROR main: [0] Handle cmd (-r8) [Failed]."}));
}

}  // namespace
}  // namespace cfguptest
