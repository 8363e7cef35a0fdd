// The usage text of the administration program, entry by entry. An entry is its syntax line and
// its description lines: a syntax shorter than 39 characters is padded to 39 and followed by
// "--  " and the first description; a longer one stands alone and every description line is 39
// blanks, "--  " and the text. The help text of a table row is a run of these entries. Defaults
// that a help text quotes as they are stored come from the shared table of built-in defaults.
#ifndef MPCLI_USAGE_TEXT_H
#define MPCLI_USAGE_TEXT_H

#include "../../../common/inc/vx_usercfg_defaults.h"

// MPCLI_PrintUsage writes this once, ahead of the first entry.
#define MPCLI_USAGE_HEAD "Usage: [OPTION]\n"
// Sizes g_mpcliUsageEntry. A new entry needs its macro, its row in that array and this count
// raised together; the comment on MPCLI_PrintUsage in mpcli_usage.h quotes the number too.
#define MPCLI_USAGE_ENTRIES 79

// In the syntax lines square brackets enclose what may be left out, angle brackets a value to fill
// in, and a bar separates alternatives. The syntax here has 27 characters, so 12 blanks bring it
// to 39.
#define MPCLI_USAGE_E01 \
    "help [command] [subcommand]            --  Print help message.\n"
// The same command as the entry before under a shorter word; the 24 characters of this syntax take
// 15 blanks.
#define MPCLI_USAGE_E02 \
    "? [command] [subcommand]               --  Print help message.\n"
#define MPCLI_USAGE_E03 \
    "quit                                   --  Quit varnex-nvme command line.\n"
#define MPCLI_USAGE_E04 \
    "show version [verbose]                 --  Print version.\n"
// The syntax is exactly 39 characters long. Padding would leave no blank before the dashes, so it
// stands on a line of its own. The nested brackets allow "verbose" only together with an id.
#define MPCLI_USAGE_E05 \
    "show array [id=<ID1,ID2,...> [verbose]]\n" \
    "                                       --  Display all arrays' information.\n"
// The two filters exclude each other: a list of path ids, or a single array id.
#define MPCLI_USAGE_E06 \
    "show path [id=<ID1,ID2,...>|array_id=<ID>] \n" \
    "                                       --  Display all pathes' information.\n"
// The listing form: both filters are optional, and there is no "verbose" here, unlike in the two
// forms for a specific vlun.
#define MPCLI_USAGE_E07 \
    "show vlun [array_id=<ID1,ID2,...>] [type=<all|twinsite|migration>]\n" \
    "                                       --  Display all vluns' information.\n"
// Shares its description with the next entry; the two differ in how the vlun is named, here by a
// list of ids.
#define MPCLI_USAGE_E08 \
    "show vlun id=<ID1,ID2,...> [type=<all|twinsite|migration>] [verbose]\n" \
    "                                       --  Display the specific vlun's information.\n"
// Takes one disk name, where the id form takes a list.
#define MPCLI_USAGE_E09 \
    "show vlun disk=<diskname> [type=<all|twinsite|migration>] [verbose]\n" \
    "                                       --  Display the specific vlun's information.\n"
// The brackets nest: archive_time and duration are offered only along with file_name. The defaults
// 1, 60 and 900 are written out here and do not follow the shared table, so a change in the
// program has to be repeated by hand. With the defaults a report covers 900 / 60 = 15 collection
// intervals; the longest duration, 259200 seconds, is three days.
#define MPCLI_USAGE_E10 \
    "show iostat vlun_id=<ID1,ID2,...> [type=<all|twinsite|migration>] [interval=<time>] [file_name=<name> [archive_time=<archive_time>] [duration=<duration>]]\n" \
    "                                       --  Display the specific vlun's iostate.\n" \
    "                                       --  interval is in the range 1-60, unit is second.Default is 1.\n" \
    "                                       --  file_name specifies the absolute path and name of a performance report file.\n" \
    "                                       --  If no path is specified, the file will be saved in varnex-nvme logs by default.\n" \
    "                                       --  archive_time specifies the performance data collection interval in seconds. \n" \
    "                                       --  archive_time can be 5|60|120|300|1800|3600. The default value is 60.\n" \
    "                                       --  duration specifies the performance monitoring period in seconds.\n" \
    "                                       --  duration is in the range 60-259200. The default value is 900.\n"
// The seven lines from interval down to the range of duration repeat those of the vlun form word
// for word, so an edit to one entry belongs in the other as well. There is no type filter here,
// since the scope is an array.
#define MPCLI_USAGE_E11 \
    "show iostat array_id=<ID1,ID2,...> [interval=<time>] [file_name=<name> [archive_time=<archive_time>] [duration=<duration>]]\n" \
    "                                       --  Display all pathes's iostate of the specific array.\n" \
    "                                       --  interval is in the range 1-60, unit is second.Default is 1.\n" \
    "                                       --  file_name specifies the absolute path and name of a performance report file.\n" \
    "                                       --  If no path is specified, the file will be saved in varnex-nvme logs by default.\n" \
    "                                       --  archive_time specifies the performance data collection interval in seconds. \n" \
    "                                       --  archive_time can be 5|60|120|300|1800|3600. The default value is 60.\n" \
    "                                       --  duration specifies the performance monitoring period in seconds.\n" \
    "                                       --  duration is in the range 60-259200. The default value is 900.\n"
// With neither id in the brackets the command is still complete, unlike "clear vxconfig", which
// demands one of them.
#define MPCLI_USAGE_E12 \
    "show vxconfig [array_id=<ID>|vlun_id=<ID>] \n" \
    "                                       --  Display varnex-nvme configuration information.\n"
// The count is optional but bounded: 0 lies outside the range, as does anything above 10000.
#define MPCLI_USAGE_E13 \
    "show event [count=<number>]            --  Display the event.\n" \
    "                                       --  number is in the range 1-10000, unit is count.\n"
#define MPCLI_USAGE_E14 \
    "show supportarraylist                  --  Display support array list\n"
// Shows the switch that "set alarmenable" changes.
#define MPCLI_USAGE_E15 \
    "show alarmenable                       --  Print alarmenable.\n"
// Shows the switch that "set path_reliability_enable" changes.
#define MPCLI_USAGE_E16 \
    "show path_reliability_enable           --  Print reliabilityenable.\n"
#define MPCLI_USAGE_E17 \
    "show workerstate                       --  Display varnex-nvme worker state.\n"
// The counters shown here are the ones "clear io_count" resets. The scope takes single ids or a
// list, but no <ID1-ID2> range, which the set commands offer.
#define MPCLI_USAGE_E18 \
    "show io_count [vlun_id={<ID>|<ID1,ID2,...>}] \n" \
    "                                       --  Display I/O count.\n"
#define MPCLI_USAGE_E19 \
    "show io_latency [vlun_id={<ID>|<ID1,ID2,...>}] \n" \
    "                                       --  Display I/O latency.\n"
// The value is in milliseconds, as given to "set io_latency_threshold".
#define MPCLI_USAGE_E20 \
    "show io_latency_threshold              --  Display I/O latency threshold.\n"
#define MPCLI_USAGE_E21 \
    "show shortest_iopath                   --  Print shortest_iopath enable.\n"
// The driver is optional when an array is added, and the delete form below does not take it: there
// vendor and product alone name the list entry.
#define MPCLI_USAGE_E22 \
    "add supportarraylist vendor=<vendor_id> product=<product_id> [driver=<driver_type>]\n" \
    "                                       --  Add support array list\n"
#define MPCLI_USAGE_E23 \
    "del supportarraylist vendor=<vendor_id> product=<product_id>\n" \
    "                                       --  Delete support array list\n"
// The bars sit inside one pair of brackets, so at most one of the three ways to name a vlun can be
// given. Only the id accepts a list.
#define MPCLI_USAGE_E24 \
    "del vlun [id={<ID>|<ID1,ID2,...>}|wwn=<WWN>|disk=<diskname>]\n" \
    "                                       --  Delete the VLUNs.\n"
// Three of the four combinations are valid: source with disable, target with disable, and target
// with enable. The last line continues the sentence above it, so it has blanks in place of the
// dashes and starts in the text column.
#define MPCLI_USAGE_E25 \
    "start migration vlun_id=<ID> direction={source|target} rollback={enable|disable}\n" \
    "                                       --  Start io migration to the specific device.\n" \
    "                                       --  direction:\n" \
    "                                       --  \"source\" migrate io to source device.\n" \
    "                                       --  \"target\" migrate io to target device.\n" \
    "                                       --  rollback:\n" \
    "                                       --  \"disable\" not support io to rollback to source device.\n" \
    "                                       --  \"enable\" support io to rollback to source device,\n" \
    "                                           if direction is not set \"target\", rollback can not be set \"enable\".\n"
// Works on a single path, while the tpgstate form below switches a whole controller.
#define MPCLI_USAGE_E26 \
    "set pathstate={enable|disable} path_id=<ID>\n" \
    "                                       --  Enable or disable the specific path.\n"
// Takes one path id only, without a list.
#define MPCLI_USAGE_E27 \
    "set phypathnormal path_id=<ID>         --  Set the specific physical path's status as normal.\n"
// The controller may be named by the letter A or B or by its id. The array id is required with it,
// since the controller is named within one array.
#define MPCLI_USAGE_E28 \
    "set tpgstate={enable|disable} array_id=<ID> tpg_id=<A|B|ID>\n" \
    "                                       --  Enable or disable specific controller of one array.\n"
// Typical of the scoped settings: one array, or vluns as a single id, a list or a range, where 3-5
// stands for 3, 4 and 5. The default macro must be a string literal, because it is joined to the
// text around it at compile time; a number or a constant would not compile.
#define MPCLI_USAGE_E29 \
    "set workingmode={0|1} [array_id=<ID>|vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n" \
    "                                       --  Set array's working mode.\n" \
    "                                       --  \"0\" load balancing between controllers.\n" \
    "                                       --  \"1\" load balancing within controller.\n" \
    "                                       --  Default is \"" VX_UCFG_DEFAULT_WORKINGMODE "\".\n"
// The default is quoted as stored, so the stored word has to be one of the three in the syntax
// line. Renaming a mode means changing the syntax here and the shared table together.
#define MPCLI_USAGE_E30 \
    "set loadbalancemode={round-robin|min-queue-depth|min-task} [array_id=<ID>|vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n" \
    "                                       --  Set load balance mode.\n" \
    "                                       --  Default is \"" VX_UCFG_DEFAULT_LOADBALANCEMODE "\".\n"
// The table stores this switch as 0 or 1, so the default is worded by hand. A static_assert in
// mpcli_usage.cpp ties "off" to the stored value.
#define MPCLI_USAGE_E31 \
    "set luntrespass={on|off} [array_id=<ID>|vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n" \
    "                                       --  Set lun trespass.\n" \
    "                                       --  Default is \"off\".\n"
// The upper limit of 3600 seconds is one hour. No scope is offered: the setting takes only a time.
#define MPCLI_USAGE_E32 \
    "set failbackdelaytime=<time>           --  Set failback delay time.\n" \
    "                                       --  time is in the range 0-3600, unit is second.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_FAILBACKDELAYTIME ".\n"
// The longest time, 2592000 seconds, is 30 days, a limit many of the time settings below share.
#define MPCLI_USAGE_E33 \
    "set iosuspensiontime=<time> [array_id=<ID>|vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n" \
    "                                       --  Set I/O suspension time in the case of no available path.\n" \
    "                                       --  time is in the range 0-2592000, unit is second.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_IOSUSPENSIONTIME ".\n"
// Both values are required in one command. By the notice, the delay matters only from the fourth
// retry on: with ioretry=5 and ioretrydelay=2, retries one to three follow at once and the last
// two wait 2 seconds each. The syntax is 40 characters long, one too many for the padded layout.
#define MPCLI_USAGE_E34 \
    "set ioretry=<number> ioretrydelay=<time>\n" \
    "                                       --  Set I/O retry times and retry delay time.\n" \
    "                                       --  number is in the range 0-60, unit is times. time is in the range 0-10, unit is second.\n" \
    "                                       --  Default ioretry is " VX_UCFG_DEFAULT_IORETRY " times and default ioretrydelay is " VX_UCFG_DEFAULT_IORETRYDELAY " second.\n" \
    "                                       --  Notice: In the first three times, I/O will retry immediately.\n"
// With a value of 100, a path gets 100 I/Os before the next path takes over; with 1, the path
// changes after every I/O.
#define MPCLI_USAGE_E35 \
    "set lb_io_threshold=<number> [array_id=<ID>|vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n" \
    "                                       --  Set the number of I/O to route to a path before switching to the next path.\n" \
    "                                       --  number is in the range 1-10000, unit is count.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_LB_IO_THRESHOLD ".\n"
// The default macro says FAILPATH where the command says faulty_path, so a search for the
// command's word does not find it in the table.
#define MPCLI_USAGE_E36 \
    "set faulty_path_check_interval=<time>  --  Set faulty path check interval.\n" \
    "                                       --  time is in the range 1-2592000, unit is second.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_FAILPATH_CHECK_INTERVAL ".\n"
// The default is a table entry of its own, separate from the faulty-path interval, though both
// have the same range.
#define MPCLI_USAGE_E37 \
    "set idle_path_check_interval=<time>    --  Set idle path check interval.\n" \
    "                                       --  time is in the range 1-2592000, unit is second.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_IDLEPATH_CHECK_INTERVAL ".\n"
// The default comes from VX_UCFG_DEFAULT_IO_TIMEOUT, whose name lacks the "max" and "retry" of the
// command. Zero is outside the range, unlike for the suspension time.
#define MPCLI_USAGE_E38 \
    "set max_io_retry_timeout=<time> [array_id=<ID>|vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n" \
    "                                       --  Set the max io retry timeout.\n" \
    "                                       --  time is in the range 1-2592000, unit is second.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_IO_TIMEOUT ".\n"
// The word "on" is tied to the stored 1 by a static_assert in mpcli_usage.cpp.
#define MPCLI_USAGE_E39 \
    "set alarmenable={on|off}               --  Set alarm push function.\n" \
    "                                       --  Default is \"on\".\n"
// Worded by hand like the alarm switch and checked the same way. The syntax has 36 characters and
// takes 3 blanks.
#define MPCLI_USAGE_E40 \
    "set path_reliability_enable={on|off}   --  Set path reliability function.\n" \
    "                                       --  Default is \"on\".\n"
// The disk id is a bare word here, not a key=value pair as in the other set commands.
#define MPCLI_USAGE_E41 \
    "set stop_iosuspension <disk_id>        --  Cancel I/O suspension of the disk that corresponds to specific scsi_disk.\n"
// Zero is a valid value with a meaning of its own: it turns the latency event off rather than
// reporting every I/O. The upper limit of 120000 ms is two minutes.
#define MPCLI_USAGE_E42 \
    "set io_latency_threshold=<time>        --  Set I/O latency threshold.\n" \
    "                                       --  time is in the range 0-120000, unit is ms.\n" \
    "                                       --  0 means do not print the I/O latency event.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_IO_LATENCY_THRESHOLD ".\n"
// Two defaults from two sources: the switch is worded by hand and checked by a static_assert,
// while the level is quoted from the table and has to be "tpg" or "port". Each "Default is" line
// belongs to the option named above it, so the order of the lines matters.
#define MPCLI_USAGE_E43 \
    "set shortest_iopath={on|off} [level={tpg|port}]\n" \
    "                                       --  Set shortest_iopath switch.\n" \
    "                                       --  shortest_iopath:\n" \
    "                                       --  Default is \"on\".\n" \
    "                                       --  level:\n" \
    "                                       --  \"tpg\" indicates that the path on the controller with optimal performance for the current I/O is selected.\n" \
    "                                       --  \"port\" indicates that the path on the physical port with optimal performance for the current I/O is selected.\n" \
    "                                       --  Default is \"" VX_UCFG_DEFAULT_SHORTEST_IOPATH_LEVEL "\".\n"
// The first of three settings that go together: the period, the threshold in the next entry, and
// the recovery time after it. The later groups of degrade settings follow the same pattern.
#define MPCLI_USAGE_E44 \
    "set tod_time=<time>                    --  Set I/O timeout degrade time.\n" \
    "                                       --  time is in the range 60-2592000, unit is second.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_TOD_TIME ".\n"
// The limit 65535 is the largest value of 16 bits; the other thresholds counted in times have it
// as well.
#define MPCLI_USAGE_E45 \
    "set tod_threshold=<number>             --  Set I/O timeout degrade threshold.\n" \
    "                                       --  number is in the range 0-65535, unit is times.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_TOD_THRESHOLD ".\n"
// The lower limit of 1800 seconds is half an hour. The default macro says RECOVER where the
// command says recovery, as in every group below.
#define MPCLI_USAGE_E46 \
    "set tod_recovery_time=<time>           --  Set I/O timeout degrade recovery time.\n" \
    "                                       --  time is in the range 1800-2592000, unit is second.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_TOD_RECOVER_TIME ".\n"
// The same three settings again for frequent timeouts, under the prefix FTOD in the table. The
// period starts at 86400 seconds, one day, where the plain timeout period starts at one minute.
#define MPCLI_USAGE_E47 \
    "set frequent_tod_time=<time>           --  Set the statistical period for path degradation upon frequent timeout.\n" \
    "                                       --  time is in the range 86400-2592000, unit is second.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_FTOD_TIME ".\n"
// Has the same range as tod_threshold but its own default, so the two can be tuned apart.
#define MPCLI_USAGE_E48 \
    "set frequent_tod_threshold=<number>    --  Set the threshold for path degradation upon frequent timeout.\n" \
    "                                       --  number is in the range 0-65535, unit is times.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_FTOD_THRESHOLD ".\n"
// The syntax has 37 characters, so two blanks are left before the dashes; a name two characters
// longer would need a line of its own.
#define MPCLI_USAGE_E49 \
    "set frequent_tod_recovery_time=<time>  --  Set the recovery time for path degradation upon frequent timeout.\n" \
    "                                       --  time is in the range 1800-2592000, unit is second.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_FTOD_RECOVER_TIME ".\n"
// This group has four settings instead of three, because its threshold is a ratio and comes with a
// minimum I/O count.
#define MPCLI_USAGE_E50 \
    "set ied_time=<time>                    --  Set I/O intermittent error degrade time.\n" \
    "                                       --  time is in the range 60-2592000, unit is second.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_IED_TIME ".\n"
// The lower limit is 5000, so a value such as 1000 is outside the range.
#define MPCLI_USAGE_E51 \
    "set ied_min_io=<number>                --  Set I/O intermittent error degrade min I/O count.\n" \
    "                                       --  number is in the range 5000-65535, unit is count.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_IED_MIN_IO ".\n"
// A percentage, not a count like the timeout thresholds, hence the upper limit of 100.
#define MPCLI_USAGE_E52 \
    "set ied_threshold=<ratio>              --  Set I/O intermittent error degrade threshold.\n" \
    "                                       --  ratio is in the range 0-100, unit is percent.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_IED_THRESHOLD ".\n"
#define MPCLI_USAGE_E53 \
    "set ied_recovery_time=<time>           --  Set I/O intermittent error degrade recovery time.\n" \
    "                                       --  time is in the range 1800-2592000, unit is second.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_IED_RECOVER_TIME ".\n"
// Intermittent faults are kept apart from the intermittent errors above: the prefix is ifd rather
// than ied, and each has its own defaults.
#define MPCLI_USAGE_E54 \
    "set ifd_time=<time>                    --  Set I/O intermittent fault degrade time.\n" \
    "                                       --  time is in the range 60-2592000, unit is second.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_IFD_TIME ".\n"
// Counted in times, where ied_threshold is a percentage.
#define MPCLI_USAGE_E55 \
    "set ifd_threshold=<number>             --  Set I/O intermittent fault degrade threshold.\n" \
    "                                       --  number is in the range 0-65535, unit is times.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_IFD_THRESHOLD ".\n"
// The lower limit is 60 seconds here, not the 1800 of the timeout and intermittent error groups.
#define MPCLI_USAGE_E56 \
    "set ifd_recovery_time=<time>           --  Set I/O intermittent fault degrade recovery time.\n" \
    "                                       --  time is in the range 60-2592000, unit is second.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_IFD_RECOVER_TIME ".\n"
// The period may be at most 18000 seconds, five hours, far below the 30 days of the other periods.
#define MPCLI_USAGE_E57 \
    "set hld_time=<time>                    --  set high latency degraded statistical time.\n" \
    "                                       --  time is in the range 60-18000, unit is second.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_HLD_TIME ".\n"
// The placeholder is a time because this threshold is a latency in milliseconds, neither a count
// nor a ratio.
#define MPCLI_USAGE_E58 \
    "set hld_threshold=<time>               --  set high latency degraded threshold.\n" \
    "                                       --  time is in the range 0~65535, unit is ms.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_HLD_THRESHOLD ".\n"
// The recovery time is in seconds although the threshold of the same group is in milliseconds.
#define MPCLI_USAGE_E59 \
    "set hld_recovery_time=<time>           --  set high latency degraded recovery time.\n" \
    "                                       --  time is in the range 60-2592000, unit is second.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_HLD_RECOVER_TIME ".\n"
// The limit of 60000 ms is one minute. This group has no period setting, only the threshold and
// the recovery time.
#define MPCLI_USAGE_E60 \
    "set sdd_threshold=<time>               --  Set I/O sensitive delayed degrade threshold.\n" \
    "                                       --  time is in the range 0-60000, unit is ms.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_SDD_THRESHOLD ".\n"
// The shortest recovery time is 1 second, lower than in the groups above.
#define MPCLI_USAGE_E61 \
    "set sdd_recovery_time=<time>           --  Set I/O sensitive delayed degrade recovery time.\n" \
    "                                       --  time is in the range 1-2592000, unit is s.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_SDD_RECOVER_TIME ".\n"
// The array id and the controllers are required, and tpg_id takes a list here, where "set
// tpgstate" takes one controller. The word "remote" is not quoted from the table; a static_assert
// in mpcli_usage.cpp guards it.
#define MPCLI_USAGE_E62 \
    "set remote_controller array_id=<ID> tpg_id=<ID1,ID2,...> [local|remote]\n" \
    "                                       --  Set qgw controller.\n" \
    "                                       --  Default is remote\n"
// The "off" is checked by a static_assert, but the duration is quoted from the table and followed
// by words that explain that very value. A new default duration therefore needs the sentence
// reread. The limit of 8760 hours is 365 days.
#define MPCLI_USAGE_E63 \
    "set performance_record={on|off} [duration=<time>]\n" \
    "                                       --  set the status of performance record function.\n" \
    "                                       --  performance_record:\n" \
    "                                       --  Default is \"off\".\n" \
    "                                       --  duration:\n" \
    "                                       --  time is in the range 0-8760, unit is hour.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_PERFORMANCE_RECORD_DURATION ", which indicates recording performance statistics all the time.\n"
// Has no description of its own: the next entry describes both forms. A help text that includes
// this entry has to run on through the following one, and nothing may be put between them.
#define MPCLI_USAGE_E64 \
    "set twinsite workingmode={priority|balance} primary_array_id=<ID> [vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n"
// Describes the priority and balance modes of the entry before as well as its own. Only those two
// take a primary array, which is why auto has a separate syntax line. The default is worded by
// hand and guarded by a static_assert.
#define MPCLI_USAGE_E65 \
    "set twinsite workingmode=auto [vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n" \
    "                                       --  Set twinsite working mode.\n" \
    "                                       --  \"priority\" read write within primary array.\n" \
    "                                       --  \"balance\"  read write between both arrays.\n" \
    "                                       --  \"auto\"  read write according to host access mode on storage.\n" \
    "                                       --  Default is \"auto\".\n"
// The default is quoted from the table and has to be one of the two words in the syntax. The size
// that split-size works with is set by "set twinsite split_size".
#define MPCLI_USAGE_E66 \
    "set twinsite loadbalancemode={split-size|round-robin} [vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n" \
    "                                       --  Set twinsite load balance mode.\n" \
    "                                       --  Default is \"" VX_UCFG_DEFAULT_TW_LB_MODE "\".\n"
// At 40 characters the syntax is one over the padded width and stands alone. The range runs from
// 7200 seconds, two hours, to 30 days.
#define MPCLI_USAGE_E67 \
    "set obsolete_path_clear_delaytime=<time>\n" \
    "                                       --  Set the pending delete period of obsolete paths.\n" \
    "                                       --  time is in the range 7200-2592000, unit is second.\n" \
    "                                       --  Default is " VX_UCFG_DEFAULT_OBSOLETE_PATH_CLEAR_DELAYTIME ".\n"
// The counterpart of "start iosuspension"; it names one vlun and needs no time.
#define MPCLI_USAGE_E68 \
    "stop iosuspension vlun_id=<ID>         --  Stop io suspension for specific vlun.\n"
// Users write the size with a unit, while the default is stored in sectors of 512 bytes, so it is
// worded here and checked by a static_assert. The limits are 1 sector and 2097152 sectors, both
// powers of 2; 96M, for example, lies in the range but is not a power of 2.
#define MPCLI_USAGE_E69 \
    "set twinsite split_size=<size> [vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n" \
    "                                       --  Set splite size for load balancing between arrays.\n" \
    "                                       --  size is in the range 512Byte-1GB,unit can be B,K,M,G.\n" \
    "                                       --  size must be power of 2.\n" \
    "                                       --  Default is 128MB.\n"
// In the line for a path that was never checked, the second pair of dashes is the state itself,
// not the separator. The state names are padded to ten characters so that their explanations line
// up. They have to match what "show path" prints under "Check State".
#define MPCLI_USAGE_E70 \
    "start pathcheck path_id=<ID1,ID2,...>  --  Manually start checking the specific path's link stability.\n" \
    "                                       --  The checking results can be investigated by watching the \"Check State\" when run \"show path\" command.\n" \
    "                                       --  The following attributes are supported:\n" \
    "                                       --  --        - The path never has been checked.\n" \
    "                                       --  Checking  - The path is been checking now.\n" \
    "                                       --  Waiting   - The path is waiting for being checked.\n" \
    "                                       --  Ignore    - The path will ignore the link checking due to unsupported array type, unsupported degraded type etc.\n" \
    "                                       --  Succeed   - Checking on the path succeeded, indicating the link should be stable.\n" \
    "                                       --  Fail      - Checking on the path failed, indicating the path has link fault.\n"
// Both scopes are single ids, without the lists and ranges of the set commands.
#define MPCLI_USAGE_E71 \
    "start rebalancelun [array_id=<ID>|vlun_id=<ID>]\n" \
    "                                       --  Start lun trespass.\n"
// The timeout is required and starts at 1, so a suspension cannot be started with 0. The value 20
// is a recommendation, not a default: leaving the timeout out does not select it.
#define MPCLI_USAGE_E72 \
    "start iosuspension vlun_id=<ID> timeout=<time>\n" \
    "                                       --  Start io suspension for specific vlun.\n" \
    "                                       --  time is in the range 1-2592000, unit is second.\n" \
    "                                       --  recommendatory time value is 20.\n"
// One of the two ids has to be given, as there are no brackets around them.
#define MPCLI_USAGE_E73 \
    "clear vxconfig array_id=<ID>|vlun_id=<ID>\n" \
    "                                       --  Clear varnex-nvme configuration information of configed array or vlun.\n"
// Removes one obsolete path by hand, where "set obsolete_path_clear_delaytime" sets how long such
// paths stay before they are deleted.
#define MPCLI_USAGE_E74 \
    "clear obsolete_path path_id=<ID>       --  Delete obsolete path\n"
// Takes no scope, although "show io_count" can be limited to some vluns.
#define MPCLI_USAGE_E75 \
    "clear io_count                         --  Clear I/O count.\n"
#define MPCLI_USAGE_E76 \
    "check status                           --  Check the host status.\n"
#define MPCLI_USAGE_E77 \
    "genprkey                               --  Generate a rand prkey.\n"
// Either filter may be a list here; "show path" accepts only a single array id.
#define MPCLI_USAGE_E78 \
    "clear path_statistic [path_id=<ID1,ID2,...>|array_id=<ID1,ID2,...>]  \n" \
    "                                       --  clear the paths' statistic.\n"
// The counterpart of "del vlun", but a vlun can be named only by id or WWN, not by disk name. As
// the last entry it is followed by the empty line that MPCLI_PrintUsage adds.
#define MPCLI_USAGE_E79 \
    "restore vlun [id={<ID>|<ID1,ID2,...>}|wwn=<WWN>]\n" \
    "                                       --  Restore the VLUNs.\n"

#endif
