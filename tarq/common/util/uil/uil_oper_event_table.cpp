// The operation events in the order their row numbers name them, and the description function of
// each event that has one. The Chinese formats are stored as GBK bytes; each row's comment shows
// them as characters.
#include "uil_oper_event.h"

// Holds the texts of the operation events and the link from each described event to its function.
// UIL_GetOperDscByEventID finds a row here by id, not by position, and passes its index on, so
// inserting a row renumbers those after it. Both formats of a row receive the same arguments, so
// their conversions must agree in type and order with each other and with the function.
// UIL_OPER_EVENT_COUNT must equal the number of rows, or the rest become rows with null formats.
// Some Chinese literals are split, as before "failback", because a hex escape would otherwise
// swallow the letters that follow.
const UIL_OPER_EVENT_T g_UIL_operEventTable[UIL_OPER_EVENT_COUNT] = {
    /* 0: %s控制器间负载均衡%s */
    {0, 0x53415101, "%s LB between controller %s",
     "%s\xbf\xd8\xd6\xc6\xc6\xf7\xbc\xe4\xb8\xba\xd4\xd8\xbe\xf9\xba\xe2%s"},
    /* 1: %s控制器间负载均衡%s */
    {0, 0x53415102, "%s LB between controller %s",
     "%s\xbf\xd8\xd6\xc6\xc6\xf7\xbc\xe4\xb8\xba\xd4\xd8\xbe\xf9\xba\xe2%s"},
    /* 2: 设置负载均衡算法为%s */
    {1, 0x53415103, "Modify LB Algorithm to %s",
     "\xc9\xe8\xd6\xc3\xb8\xba\xd4\xd8\xbe\xf9\xba\xe2\xcb\xe3\xb7\xa8\xce\xaa%s"},
    /* 3: %s切LUN功能%s */
    {1, 0x53415104, "%s Luntrespass feature %s",
     "%s\xc7\xd0LUN\xb9\xa6\xc4\xdc%s"},
    /* 4: %s切LUN功能%s */
    {1, 0x53415105, "%s Luntrespass feature %s",
     "%s\xc7\xd0LUN\xb9\xa6\xc4\xdc%s"},
    /* 5: 设置failback时间为%s秒 */
    {1, 0x53415106, "Set failback time to %s s",
     "\xc9\xe8\xd6\xc3"
     "failback\xca\xb1\xbc\xe4\xce\xaa%s\xc3\xeb"},
    /* 6: 设置防闪断时间为%s秒%s */
    {1, 0x53415107, "Set hold on time to %s s %s",
     "\xc9\xe8\xd6\xc3\xb7\xc0\xc9\xc1\xb6\xcf\xca\xb1\xbc\xe4\xce\xaa%s\xc3\xeb%s"},
    /* 7: 设置双活工作模式(模式为%s)%s */
    {1, 0x53415166, "Set twinsite workingmode(mode=%s) %s",
     "\xc9\xe8\xd6\xc3\xcb\xab\xbb\xee\xb9\xa4\xd7\xf7\xc4\xa3\xca\xbd(\xc4\xa3\xca\xbd"
     "\xce\xaa%s)%s"},
    /* 8: 设置IO重试次数为%s,重试间隔为%s秒 */
    {1, 0x53415108, "Set IO retry count to %s and retry interval to %s s",
     "\xc9\xe8\xd6\xc3IO\xd6\xd8\xca\xd4\xb4\xce\xca\xfd\xce\xaa%s,\xd6\xd8\xca\xd4\xbc"
     "\xe4\xb8\xf4\xce\xaa%s\xc3\xeb"},
    /* 9: 设置延迟切换时间为%u秒 */
    {0, 0x5341514c, "Set resume failover delay time to %u s",
     "\xc9\xe8\xd6\xc3\xd1\xd3\xb3\xd9\xc7\xd0\xbb\xbb\xca\xb1\xbc\xe4\xce\xaa%u\xc3\xeb"},
    /* 10: 设置防busy 延迟时间为%u秒 */
    {0, 0x53415148, "Set resume busy delay time to %u s",
     "\xc9\xe8\xd6\xc3\xb7\xc0"
     "busy \xd1\xd3\xb3\xd9\xca\xb1\xbc\xe4\xce\xaa%u\xc3\xeb"},
    /* 11: %s物理路径(路径ID为%u) */
    {1, 0x5341510a, "%s physical path(path id = %u)",
     "%s\xce\xef\xc0\xed\xc2\xb7\xbe\xb6(\xc2\xb7\xbe\xb6ID\xce\xaa%u)"},
    /* 12: %s物理路径(路径ID为%u) */
    {2, 0x5341510b, "%s physical path(path id = %u)",
     "%s\xce\xef\xc0\xed\xc2\xb7\xbe\xb6(\xc2\xb7\xbe\xb6ID\xce\xaa%u)"},
    /* 13: 手动发起路径(路径ID=%s)健康度检查命令 */
    {0, 0x5341510c, "Send path(path id = %s)health check conmand",
     "\xca\xd6\xb6\xaf\xb7\xa2\xc6\xf0\xc2\xb7\xbe\xb6(\xc2\xb7\xbe\xb6ID=%s)\xbd\xa1\xbf"
     "\xb5\xb6\xc8\xbc\xec\xb2\xe9\xc3\xfc\xc1\xee"},
    /* 14: %s控制器%s(阵列ID为%u) */
    {1, 0x5341510d, "%s controller %s(array ID = %u)",
     "%s\xbf\xd8\xd6\xc6\xc6\xf7%s(\xd5\xf3\xc1\xd0ID\xce\xaa%u)"},
    /* 15: %s控制器%s(阵列ID为%u) */
    {2, 0x5341510e, "%s controller %s(array ID = %u)",
     "%s\xbf\xd8\xd6\xc6\xc6\xf7%s(\xd5\xf3\xc1\xd0ID\xce\xaa%u)"},
    /* 16: (%s)写入配置文件 */
    {1, 0x5341510f, "(%s)Write to configuration",
     "(%s)\xd0\xb4\xc8\xeb\xc5\xe4\xd6\xc3\xce\xc4\xbc\xfe"},
    /* 17: 设置时差为%d个小时 */
    {1, 0x53415110, "Set time zone to %d hour",
     "\xc9\xe8\xd6\xc3\xca\xb1\xb2\xee\xce\xaa%d\xb8\xf6\xd0\xa1\xca\xb1"},
    /* 18: 生成集群PR key */
    {1, 0x53415111, "Generate PR key",
     "\xc9\xfa\xb3\xc9\xbc\xaf\xc8\xbaPR key"},
    /* 19: 更新磁盘驱动 */
    {1, 0x53415112, "Update disk driver",
     "\xb8\xfc\xd0\xc2\xb4\xc5\xc5\xcc\xc7\xfd\xb6\xaf"},
    /* 20: 设置物理路径(路径ID为%u)状态为%s */
    {1, 0x53415113, "Set physical path(id = %u)iostate to %s",
     "\xc9\xe8\xd6\xc3\xce\xef\xc0\xed\xc2\xb7\xbe\xb6(\xc2\xb7\xbe\xb6ID\xce\xaa%u)\xd7"
     "\xb4\xcc\xac\xce\xaa%s"},
    /* 21: 设置逻辑路径(路径ID为%u)状态为%s */
    {1, 0x53415149, "Set logic path(path id = %u)iostate to %s",
     "\xc9\xe8\xd6\xc3\xc2\xdf\xbc\xad\xc2\xb7\xbe\xb6(\xc2\xb7\xbe\xb6ID\xce\xaa%u)\xd7"
     "\xb4\xcc\xac\xce\xaa%s"},
    /* 22: 添加支持的阵列型号厂商ID:%s,产品ID:%s */
    {1, 0x53415121, "Add a support array vendorid=%s,proudctid=%s",
     "\xcc\xed\xbc\xd3\xd6\xa7\xb3\xd6\xb5\xc4\xd5\xf3\xc1\xd0\xd0\xcd\xba\xc5\xb3\xa7\xc9"
     "\xccID:%s,\xb2\xfa\xc6\xb7ID:%s"},
    /* 23: 删除支持的阵列型号厂商ID:%s,产品ID:%s */
    {1, 0x53415122, "Delete a support array vendorid=%s,proudctid=%s",
     "\xc9\xbe\xb3\xfd\xd6\xa7\xb3\xd6\xb5\xc4\xd5\xf3\xc1\xd0\xd0\xcd\xba\xc5\xb3\xa7\xc9"
     "\xccID:%s,\xb2\xfa\xc6\xb7ID:%s"},
    /* 24: 清除告警 (序列号为%s) */
    {1, 0x53415114, "Clear alarm (serial=%s)",
     "\xc7\xe5\xb3\xfd\xb8\xe6\xbe\xaf (\xd0\xf2\xc1\xd0\xba\xc5\xce\xaa%s)"},
    /* 25: 设置告警稳定时间为%s,告警延迟时间为%s秒 */
    {1, 0x5341514a, "Set Alarm IO stable time to %s and delay time to %s s",
     "\xc9\xe8\xd6\xc3\xb8\xe6\xbe\xaf\xce\xc8\xb6\xa8\xca\xb1\xbc\xe4\xce\xaa%s,\xb8\xe6"
     "\xbe\xaf\xd1\xd3\xb3\xd9\xca\xb1\xbc\xe4\xce\xaa%s\xc3\xeb"},
    /* 26: 切换IO(%s)给vlun%s */
    {1, 0x53415144, "Start migration (%s) %s",
     "\xc7\xd0\xbb\xbbIO(%s)\xb8\xf8vlun%s"},
    /* 27: 启动 IO 悬挂(悬挂时间为%s S,vlun_id 为%s) */
    {1, 0x53415145, "Start iosuspension (timeout=%s S) for vlun_id=%s",
     "\xc6\xf4\xb6\xaf IO \xd0\xfc\xb9\xd2(\xd0\xfc\xb9\xd2\xca\xb1\xbc\xe4\xce\xaa%s S,vl"
     "un_id \xce\xaa%s)"},
    /* 28: 关闭IO 悬挂(磁盘号为 %s) */
    {1, 0x53415146, "Stop iosuspension vlun_id=%s",
     "\xb9\xd8\xb1\xd5IO \xd0\xfc\xb9\xd2(\xb4\xc5\xc5\xcc\xba\xc5\xce\xaa %s)"},
    /* 29: 启动LUN切换%s */
    {1, 0x53415123, "Start rebalancelun %s",
     "\xc6\xf4\xb6\xafLUN\xc7\xd0\xbb\xbb%s"},
    /* 30: 设置负载均衡模式下一条路径下一次下发的IO数%s %s */
    {1, 0x53415124, "Set the number (%s) of I/O to route to a path before switching to the next path %s",
     "\xc9\xe8\xd6\xc3\xb8\xba\xd4\xd8\xbe\xf9\xba\xe2\xc4\xa3\xca\xbd\xcf\xc2\xd2\xbb\xcc"
     "\xf5\xc2\xb7\xbe\xb6\xcf\xc2\xd2\xbb\xb4\xce\xcf\xc2\xb7\xa2\xb5\xc4IO\xca\xfd%s %s"},
    /* 31: 设置故障路径例测间隔时间%s秒 */
    {1, 0x53415125, "Set faulty path check interval %s s",
     "\xc9\xe8\xd6\xc3\xb9\xca\xd5\xcf\xc2\xb7\xbe\xb6\xc0\xfd\xb2\xe2\xbc\xe4\xb8\xf4\xca"
     "\xb1\xbc\xe4%s\xc3\xeb"},
    /* 32: 设置idle路径例测间隔时间%s秒 */
    {1, 0x53415126, "Set idle path check interval %s s",
     "\xc9\xe8\xd6\xc3idle\xc2\xb7\xbe\xb6\xc0\xfd\xb2\xe2\xbc\xe4\xb8\xf4\xca\xb1\xbc\xe4"
     "%s\xc3\xeb"},
    /* 33: 设置IO重试超时时间%s秒%s */
    {1, 0x53415127, "Set io retry timeout %s s %s",
     "\xc9\xe8\xd6\xc3IO\xd6\xd8\xca\xd4\xb3\xac\xca\xb1\xca\xb1\xbc\xe4%s\xc3\xeb%s"},
    /* 34: 设置IO超时隔离机制的统计时间窗口为%s秒 */
    {1, 0x53415128, "Set io timeout degrade time %s s",
     "\xc9\xe8\xd6\xc3IO\xb3\xac\xca\xb1\xb8\xf4\xc0\xeb\xbb\xfa\xd6\xc6\xb5\xc4\xcd\xb3"
     "\xbc\xc6\xca\xb1\xbc\xe4\xb4\xb0\xbf\xda\xce\xaa%s\xc3\xeb"},
    /* 35: 设置IO超时隔离门限为%s次 */
    {1, 0x53415129, "Set io timeout degrade threshold %s times",
     "\xc9\xe8\xd6\xc3IO\xb3\xac\xca\xb1\xb8\xf4\xc0\xeb\xc3\xc5\xcf\xde\xce\xaa%s\xb4\xce"},
    /* 36: 设置路径超时的恢复时间为%s秒 */
    {1, 0x5341512a, "Set io timeout degrade recovery time %s s",
     "\xc9\xe8\xd6\xc3\xc2\xb7\xbe\xb6\xb3\xac\xca\xb1\xb5\xc4\xbb\xd6\xb8\xb4\xca\xb1\xbc"
     "\xe4\xce\xaa%s\xc3\xeb"},
    /* 37: 设置IO离散错误隔离机制的统计时间窗口为%s秒 */
    {1, 0x5341512b, "Set io intermittent error degrade time %s s",
     "\xc9\xe8\xd6\xc3IO\xc0\xeb\xc9\xa2\xb4\xed\xce\xf3\xb8\xf4\xc0\xeb\xbb\xfa\xd6\xc6"
     "\xb5\xc4\xcd\xb3\xbc\xc6\xca\xb1\xbc\xe4\xb4\xb0\xbf\xda\xce\xaa%s\xc3\xeb"},
    /* 38: 设置IO离散错误隔离机制的最小统计IO个数为%s */
    {1, 0x5341512c, "Set io intermittent error degrade min io count %s",
     "\xc9\xe8\xd6\xc3IO\xc0\xeb\xc9\xa2\xb4\xed\xce\xf3\xb8\xf4\xc0\xeb\xbb\xfa\xd6\xc6"
     "\xb5\xc4\xd7\xee\xd0\xa1\xcd\xb3\xbc\xc6IO\xb8\xf6\xca\xfd\xce\xaa%s"},
    /* 39: 设置IO离散错误隔离门限(比例)为%s */
    {1, 0x5341512d, "Set io intermittent error degrade threshold %s",
     "\xc9\xe8\xd6\xc3IO\xc0\xeb\xc9\xa2\xb4\xed\xce\xf3\xb8\xf4\xc0\xeb\xc3\xc5\xcf\xde("
     "\xb1\xc8\xc0\xfd)\xce\xaa%s"},
    /* 40: 设置IO离散错误路径恢复时间为%s秒 */
    {1, 0x5341512e, "Set io intermittent error degrade recovery time %s s",
     "\xc9\xe8\xd6\xc3IO\xc0\xeb\xc9\xa2\xb4\xed\xce\xf3\xc2\xb7\xbe\xb6\xbb\xd6\xb8\xb4"
     "\xca\xb1\xbc\xe4\xce\xaa%s\xc3\xeb"},
    /* 41: 路径间歇故障隔离机制的统计时间窗口为%s秒 */
    {1, 0x5341512f, "Set io intermittent fault degrade time %s s",
     "\xc2\xb7\xbe\xb6\xbc\xe4\xd0\xaa\xb9\xca\xd5\xcf\xb8\xf4\xc0\xeb\xbb\xfa\xd6\xc6\xb5"
     "\xc4\xcd\xb3\xbc\xc6\xca\xb1\xbc\xe4\xb4\xb0\xbf\xda\xce\xaa%s\xc3\xeb"},
    /* 42: 路径间歇故障隔离门限为%s次 */
    {1, 0x53415130, "Set io intermittent fault degrade threshold %s times",
     "\xc2\xb7\xbe\xb6\xbc\xe4\xd0\xaa\xb9\xca\xd5\xcf\xb8\xf4\xc0\xeb\xc3\xc5\xcf\xde\xce"
     "\xaa%s\xb4\xce"},
    /* 43: 设置间歇故障路径的恢复时间为%s秒 */
    {1, 0x53415131, "Set io intermittent fault degrade recovery time %s s",
     "\xc9\xe8\xd6\xc3\xbc\xe4\xd0\xaa\xb9\xca\xd5\xcf\xc2\xb7\xbe\xb6\xb5\xc4\xbb\xd6\xb8"
     "\xb4\xca\xb1\xbc\xe4\xce\xaa%s\xc3\xeb"},
    /* 44: 删除未使用废弃的物理路径信息(路径ID为%s) */
    {1, 0x5341513a, "Clear obsolete path(path id = %s)",
     "\xc9\xbe\xb3\xfd\xce\xb4\xca\xb9\xd3\xc3\xb7\xcf\xc6\xfa\xb5\xc4\xce\xef\xc0\xed\xc2"
     "\xb7\xbe\xb6\xd0\xc5\xcf\xa2(\xc2\xb7\xbe\xb6ID\xce\xaa%s)"},
    /* 45: 设置%s节点%s(QGW ID为%u) */
    {1, 0x53415132, "Set qgw %s controller %s (QGW ID = %u)",
     "\xc9\xe8\xd6\xc3%s\xbd\xda\xb5\xe3%s(QGW ID\xce\xaa%u)"},
    /* 46: 设置双活工作模式(模式为%s,优先阵列为%u)%s */
    {1, 0x5341513f, "Set twinsite workingmode(mode=%s,primary_array_id=%u) %s",
     "\xc9\xe8\xd6\xc3\xcb\xab\xbb\xee\xb9\xa4\xd7\xf7\xc4\xa3\xca\xbd(\xc4\xa3\xca\xbd"
     "\xce\xaa%s,\xd3\xc5\xcf\xc8\xd5\xf3\xc1\xd0\xce\xaa%u)%s"},
    /* 47: 设置双活分片大小(大小为%s *512)%s */
    {1, 0x5341514d, "Set twinsite split size (size=%s *512) %s",
     "\xc9\xe8\xd6\xc3\xcb\xab\xbb\xee\xb7\xd6\xc6\xac\xb4\xf3\xd0\xa1(\xb4\xf3\xd0\xa1"
     "\xce\xaa%s *512)%s"},
    /* 48: 设置SCSI2与SCSI3切换开关 */
    {1, 0x53415133, "Set scis2 to scsi3 switch.",
     "\xc9\xe8\xd6\xc3SCSI2\xd3\xebSCSI3\xc7\xd0\xbb\xbb\xbf\xaa\xb9\xd8"},
    /* 49: 设置高时延路径判定的统计时间窗口为%s秒 */
    {1, 0x53415134, "Set high latency degraded time %s s",
     "\xc9\xe8\xd6\xc3\xb8\xdf\xca\xb1\xd1\xd3\xc2\xb7\xbe\xb6\xc5\xd0\xb6\xa8\xb5\xc4\xcd"
     "\xb3\xbc\xc6\xca\xb1\xbc\xe4\xb4\xb0\xbf\xda\xce\xaa%s\xc3\xeb"},
    /* 50: 设置高时延路径的隔离门限为%s毫秒 */
    {1, 0x53415135, "Set high latency degraded threshold %s ms",
     "\xc9\xe8\xd6\xc3\xb8\xdf\xca\xb1\xd1\xd3\xc2\xb7\xbe\xb6\xb5\xc4\xb8\xf4\xc0\xeb\xc3"
     "\xc5\xcf\xde\xce\xaa%s\xba\xc1\xc3\xeb"},
    /* 51: 设置高时延路径的恢复时间%s秒 */
    {1, 0x53415136, "Set high latency degraded recovery time %s s",
     "\xc9\xe8\xd6\xc3\xb8\xdf\xca\xb1\xd1\xd3\xc2\xb7\xbe\xb6\xb5\xc4\xbb\xd6\xb8\xb4\xca"
     "\xb1\xbc\xe4%s\xc3\xeb"},
    /* 52: 设置IO时延门限值为%s毫秒 */
    {1, 0x53415155, "Set IO latency threshold time %s ms",
     "\xc9\xe8\xd6\xc3IO\xca\xb1\xd1\xd3\xc3\xc5\xcf\xde\xd6\xb5\xce\xaa%s\xba\xc1\xc3\xeb"},
    /* 53: 清零I/O计数 */
    {1, 0x53415156, "Clear I/O count",
     "\xc7\xe5\xc1\xe3I/O\xbc\xc6\xca\xfd"},
    /* 54: 清除配置%s */
    {1, 0x53415137, "Clear config %s",
     "\xc7\xe5\xb3\xfd\xc5\xe4\xd6\xc3%s"},
    /* 55: 设置IO重试次数为%s */
    {1, 0x53415138, "Set IO retry count to %s",
     "\xc9\xe8\xd6\xc3IO\xd6\xd8\xca\xd4\xb4\xce\xca\xfd\xce\xaa%s"},
    /* 56: 设置IO重试间隔为%s秒 */
    {1, 0x53415139, "Set IO retry interval to %s s",
     "\xc9\xe8\xd6\xc3IO\xd6\xd8\xca\xd4\xbc\xe4\xb8\xf4\xce\xaa%s\xc3\xeb"},
    /* 57: 设置路径灵敏延迟隔离机制的统计时间窗口为%s毫秒 */
    {1, 0x53415160, "Set I/O sensitive delayed degrade threshold time %s ms",
     "\xc9\xe8\xd6\xc3\xc2\xb7\xbe\xb6\xc1\xe9\xc3\xf4\xd1\xd3\xb3\xd9\xb8\xf4\xc0\xeb\xbb"
     "\xfa\xd6\xc6\xb5\xc4\xcd\xb3\xbc\xc6\xca\xb1\xbc\xe4\xb4\xb0\xbf\xda\xce\xaa%s\xba"
     "\xc1\xc3\xeb"},
    /* 58: 设置路径灵敏延迟隔离机制的恢复时间%s秒 */
    {1, 0x53415161, "Set I/O sensitive delayed degrade recovery time %s s",
     "\xc9\xe8\xd6\xc3\xc2\xb7\xbe\xb6\xc1\xe9\xc3\xf4\xd1\xd3\xb3\xd9\xb8\xf4\xc0\xeb\xbb"
     "\xfa\xd6\xc6\xb5\xc4\xbb\xd6\xb8\xb4\xca\xb1\xbc\xe4%s\xc3\xeb"},
    /* 59: 安装Varnex服务 */
    {1, 0x5341513b, "Install Varnex service",
     "\xb0\xb2\xd7\xb0Varnex\xb7\xfe\xce\xf1"},
    /* 60: 卸载Varnex服务 */
    {1, 0x5341513c, "Uninstall Varnex service",
     "\xd0\xb6\xd4\xd8Varnex\xb7\xfe\xce\xf1"},
    /* 61: 启动Varnex服务 */
    {1, 0x5341513d, "Start Varnex service",
     "\xc6\xf4\xb6\xafVarnex\xb7\xfe\xce\xf1"},
    /* 62: 停止Varnex服务 */
    {1, 0x5341513e, "Stop Varnex service",
     "\xcd\xa3\xd6\xb9Varnex\xb7\xfe\xce\xf1"},
    /* 63: 扫描磁盘设备 */
    {1, 0x53415120, "Scan disk device",
     "\xc9\xa8\xc3\xe8\xb4\xc5\xc5\xcc\xc9\xe8\xb1\xb8"},
    /* 64: 设置负载均衡算法为%s */
    {1, 0x53415141, "Modify LB Algorithm to %s",
     "\xc9\xe8\xd6\xc3\xb8\xba\xd4\xd8\xbe\xf9\xba\xe2\xcb\xe3\xb7\xa8\xce\xaa%s"},
    /* 65: 删除阵列对应的磁盘 */
    {1, 0x53415142, "Remove disks by array",
     "\xc9\xbe\xb3\xfd\xd5\xf3\xc1\xd0\xb6\xd4\xd3\xa6\xb5\xc4\xb4\xc5\xc5\xcc"},
    /* 66: 删除id为%s的阵列对应的磁盘 */
    {1, 0x53415152, "Remove disks by array id=%s",
     "\xc9\xbe\xb3\xfdid\xce\xaa%s\xb5\xc4\xd5\xf3\xc1\xd0\xb6\xd4\xd3\xa6\xb5\xc4\xb4\xc5"
     "\xc5\xcc"},
    /* 67: 删除id为%s的磁盘%s */
    {1, 0x53415153, "Remove disks by vlun_id=%s %s",
     "\xc9\xbe\xb3\xfdid\xce\xaa%s\xb5\xc4\xb4\xc5\xc5\xcc%s"},
    /* 68: 手动发起主机注册 */
    {1, 0x53415143, "Register host",
     "\xca\xd6\xb6\xaf\xb7\xa2\xc6\xf0\xd6\xf7\xbb\xfa\xd7\xa2\xb2\xe1"},
    /* 69: 设置APDtoPDL功能模式为%s */
    {1, 0x53415147, "Set APDtoPDL feature mode=%s",
     "\xc9\xe8\xd6\xc3"
     "APDtoPDL\xb9\xa6\xc4\xdc\xc4\xa3\xca\xbd\xce\xaa%s"},
    /* 70: %s 告警推送功能 */
    {1, 0x5341514e, "%s AlarmEnable feature ",
     "%s \xb8\xe6\xbe\xaf\xcd\xc6\xcb\xcd\xb9\xa6\xc4\xdc"},
    /* 71: %s 链路可靠性功能 */
    {1, 0x53415151, "%s ReliabilityEnable feature ",
     "%s \xc1\xb4\xc2\xb7\xbf\xc9\xbf\xbf\xd0\xd4\xb9\xa6\xc4\xdc"},
    /* 72: %s hba(hba ID为%u) */
    {1, 0x5341514f, "%s hba ,hba id = %u)",
     "%s hba(hba ID\xce\xaa%u)"},
    /* 73: %s hba(hba ID为%u) */
    {2, 0x53415150, "%s hba ,hba id = %u)",
     "%s hba(hba ID\xce\xaa%u)"},
    /* 74: 关闭{%s} 的IO悬挂 */
    {1, 0x53415154, "Close {%s} io suspension",
     "\xb9\xd8\xb1\xd5{%s} \xb5\xc4IO\xd0\xfc\xb9\xd2"},
    /* 75: 关闭所有开启记录性能统计的子进程 */
    {1, 0x53415157, "clear all record I/O subprocess",
     "\xb9\xd8\xb1\xd5\xcb\xf9\xd3\xd0\xbf\xaa\xc6\xf4\xbc\xc7\xc2\xbc\xd0\xd4\xc4\xdc\xcd"
     "\xb3\xbc\xc6\xb5\xc4\xd7\xd3\xbd\xf8\xb3\xcc"},
    /* 76: 开启一个记录性能统计的子进程 */
    {1, 0x53415158, "create a record I/O subprocess",
     "\xbf\xaa\xc6\xf4\xd2\xbb\xb8\xf6\xbc\xc7\xc2\xbc\xd0\xd4\xc4\xdc\xcd\xb3\xbc\xc6\xb5"
     "\xc4\xd7\xd3\xbd\xf8\xb3\xcc"},
    /* 77: 开启写性能数据到报表 */
    {1, 0x53415159, "Start writing performance data to report",
     "\xbf\xaa\xc6\xf4\xd0\xb4\xd0\xd4\xc4\xdc\xca\xfd\xbe\xdd\xb5\xbd\xb1\xa8\xb1\xed"},
    /* 78: %s性能报表开关，持续时间为%s小时 */
    {1, 0x53415163, "%s performance record, duration is %s hours",
     "%s\xd0\xd4\xc4\xdc\xb1\xa8\xb1\xed\xbf\xaa\xb9\xd8\xa3\xac\xb3\xd6\xd0\xf8\xca\xb1"
     "\xbc\xe4\xce\xaa%s\xd0\xa1\xca\xb1"},
    /* 79: 清除物理路径的统计数据%s */
    {1, 0x53415164, "Clear path statistic %s",
     "\xc7\xe5\xb3\xfd\xce\xef\xc0\xed\xc2\xb7\xbe\xb6\xb5\xc4\xcd\xb3\xbc\xc6\xca\xfd\xbe"
     "\xdd%s"},
    /* 80: 设置双活负载均衡算法(算法为%s)%s */
    {1, 0x53415167, "Set twinsite loadbalancemode(mode=%s) %s",
     "\xc9\xe8\xd6\xc3\xcb\xab\xbb\xee\xb8\xba\xd4\xd8\xbe\xf9\xba\xe2\xcb\xe3\xb7\xa8("
     "\xcb\xe3\xb7\xa8\xce\xaa%s)%s"},
    /* 81: 设置未使用废弃的物理路径信息延迟删除时间{%s} */
    {1, 0x53415169, "Set the pending delete period of obsolete paths {%s}",
     "\xc9\xe8\xd6\xc3\xce\xb4\xca\xb9\xd3\xc3\xb7\xcf\xc6\xfa\xb5\xc4\xce\xef\xc0\xed\xc2"
     "\xb7\xbe\xb6\xd0\xc5\xcf\xa2\xd1\xd3\xb3\xd9\xc9\xbe\xb3\xfd\xca\xb1\xbc\xe4{%s}"},
    /* 82: %s IO分区对齐负载功能，对齐级别为%s */
    {1, 0x53415171, "%s shortest_iopath feature, level is %s",
     "%s IO\xb7\xd6\xc7\xf8\xb6\xd4\xc6\xeb\xb8\xba\xd4\xd8\xb9\xa6\xc4\xdc\xa3\xac\xb6"
     "\xd4\xc6\xeb\xbc\xb6\xb1\xf0\xce\xaa%s"},
    /* 83: 恢复VLUN */
    {1, 0x53415172, "Restore the VLUNs",
     "\xbb\xd6\xb8\xb4VLUN"},
    /* 84: 删除VLUN */
    {1, 0x53415173, "Delete the VLUNs",
     "\xc9\xbe\xb3\xfdVLUN"},
    /* 85: 开始异构在线迁移 */
    {1, 0x53415174, "Start the migration",
     "\xbf\xaa\xca\xbc\xd2\xec\xb9\xb9\xd4\xda\xcf\xdf\xc7\xa8\xd2\xc6"},
    /* 86: 回滚异构在线迁移 */
    {1, 0x53415175, "Rollback the migration",
     "\xbb\xd8\xb9\xf6\xd2\xec\xb9\xb9\xd4\xda\xcf\xdf\xc7\xa8\xd2\xc6"},
    /* 87: 路径反复超时隔离机制的统计时间窗口为%s秒 */
    {1, 0x53415176, "Set io frequent timeout degrade time %s s",
     "\xc2\xb7\xbe\xb6\xb7\xb4\xb8\xb4\xb3\xac\xca\xb1\xb8\xf4\xc0\xeb\xbb\xfa\xd6\xc6\xb5"
     "\xc4\xcd\xb3\xbc\xc6\xca\xb1\xbc\xe4\xb4\xb0\xbf\xda\xce\xaa%s\xc3\xeb"},
    /* 88: 路径反复超时隔离门限为%s次 */
    {1, 0x53415177, "Set io frequent timeout degrade threshold %s times",
     "\xc2\xb7\xbe\xb6\xb7\xb4\xb8\xb4\xb3\xac\xca\xb1\xb8\xf4\xc0\xeb\xc3\xc5\xcf\xde\xce"
     "\xaa%s\xb4\xce"},
    /* 89: 设置反复超时隔离路径的恢复时间为%s秒 */
    {1, 0x53415178, "Set io frequent timeout degrade recovery time %s s",
     "\xc9\xe8\xd6\xc3\xb7\xb4\xb8\xb4\xb3\xac\xca\xb1\xb8\xf4\xc0\xeb\xc2\xb7\xbe\xb6\xb5"
     "\xc4\xbb\xd6\xb8\xb4\xca\xb1\xbc\xe4\xce\xaa%s\xc3\xeb"},
};

// UIL_CallOperDscFunc searches this table by id, so its order is free. It has 81 entries for 90
// events: 0x53415141, 0x53415142, 0x53415143, 0x5341514f, 0x53415150, 0x53415152, 0x53415153,
// 0x53415157 and 0x53415158 have none and get no description. A function must suit its event's
// formats: UIL_GetOperPathIoStateDsc passes a number and then a word, so it fits "%u ... %s" but
// not "%s ... %u". UIL_GetOperDscByEventID formats 0x5341510f itself, so that entry serves only
// direct calls of UIL_CallOperDscFunc. The declared count must match the entries, as a spare one
// would hold a null function.
const UIL_OPER_DSC_FUNC_T g_UIL_operDscFuncTable[UIL_OPER_DSC_FUNC_COUNT] = {
    {0x53415101, UIL_OpenCloseLBDsc},
    {0x53415102, UIL_OpenCloseLBDsc},
    {0x53415103, UIL_GetOperLBDsc},
    {0x53415104, UIL_OpenCloseDsc},
    {0x53415105, UIL_OpenCloseDsc},
    {0x53415106, UIL_GetOperOneParam},
    {0x53415107, UIL_GetOperTwoParam},
    {0x53415166, UIL_GetOperTwoParam},
    {0x53415108, UIL_GetOperIORetryTimeDsc},
    {0x5341514c, UIL_GetOperFailoverDelayDsc},
    {0x53415148, UIL_GetOperBusyDelayDsc},
    {0x5341510a, UIL_EnableDisableDsc},
    {0x5341510b, UIL_EnableDisableDsc},
    {0x5341510c, UIL_GetOperOneParam},
    {0x5341510d, UIL_GetCtrlOper},
    {0x5341510e, UIL_GetCtrlOper},
    {0x5341510f, UIL_GetOperDscWithNoneParam},
    {0x53415110, UIL_GetOperTimeZoneDsc},
    {0x53415111, UIL_GetOperDscWithNoneParam},
    {0x53415112, UIL_GetOperDscWithNoneParam},
    {0x53415113, UIL_GetOperPathIoStateDsc},
    {0x53415149, UIL_GetOperPathIoStateDsc},
    {0x53415121, UIL_AddDelSupportArray},
    {0x53415122, UIL_AddDelSupportArray},
    {0x53415114, UIL_GetOperClearAlarmDsc},
    {0x5341514a, UIL_GetOperTwoParam},
    {0x53415144, UIL_GetOperTwoParam},
    {0x53415145, UIL_GetOperTwoParam},
    {0x53415146, UIL_GetOperOneParam},
    {0x53415123, UIL_GetOperArrayVlunIDParam},
    {0x53415124, UIL_GetOperTwoParam},
    {0x53415125, UIL_GetOperOneParam},
    {0x53415126, UIL_GetOperOneParam},
    {0x53415127, UIL_GetOperTwoParam},
    {0x53415128, UIL_GetOperOneParam},
    {0x53415129, UIL_GetOperOneParam},
    {0x5341512a, UIL_GetOperOneParam},
    {0x5341512b, UIL_GetOperOneParam},
    {0x5341512c, UIL_GetOperOneParam},
    {0x5341512d, UIL_GetOperOneParam},
    {0x5341512e, UIL_GetOperOneParam},
    {0x5341512f, UIL_GetOperOneParam},
    {0x53415130, UIL_GetOperOneParam},
    {0x53415131, UIL_GetOperOneParam},
    {0x5341513a, UIL_GetOperOneParam},
    {0x53415132, UIL_GetQgwLocalRemoteCtrlParam},
    {0x5341513f, UIL_GetOperTwModeDsc},
    {0x5341514d, UIL_GetOperTwoParam},
    {0x53415133, UIL_GetOperDscWithNoneParam},
    {0x53415134, UIL_GetOperOneParam},
    {0x53415135, UIL_GetOperOneParam},
    {0x53415136, UIL_GetOperOneParam},
    {0x53415155, UIL_GetOperOneParam},
    {0x53415156, UIL_GetOperDscWithNoneParam},
    {0x53415137, UIL_GetOperArrayVlunIDParam},
    {0x53415138, UIL_GetOperOneParam},
    {0x53415139, UIL_GetOperOneParam},
    {0x53415160, UIL_GetOperOneParam},
    {0x53415161, UIL_GetOperOneParam},
    {0x5341513b, UIL_GetOperDscWithNoneParam},
    {0x5341513c, UIL_GetOperDscWithNoneParam},
    {0x5341513d, UIL_GetOperDscWithNoneParam},
    {0x5341513e, UIL_GetOperDscWithNoneParam},
    {0x53415120, UIL_GetOperDscWithNoneParam},
    {0x53415147, UIL_GetOperOneParam},
    {0x5341514e, UIL_OpenCloseDsc},
    {0x53415151, UIL_OpenCloseDsc},
    {0x53415154, UIL_GetOperArrayVlunIDParam},
    {0x53415159, UIL_GetOperOneParam},
    {0x53415163, UIL_OpenCloseWithOneOptionDsc},
    {0x53415164, UIL_GetOperArrayVlunIDParam},
    {0x53415167, UIL_GetOperTwoParam},
    {0x53415169, UIL_GetOperOneParam},
    {0x53415171, UIL_OpenCloseWithOneOptionDsc},
    {0x53415172, UIL_GetOperDscWithNoneParam},
    {0x53415173, UIL_GetOperDscWithNoneParam},
    {0x53415174, UIL_GetOperDscWithNoneParam},
    {0x53415175, UIL_GetOperDscWithNoneParam},
    {0x53415176, UIL_GetOperOneParam},
    {0x53415177, UIL_GetOperOneParam},
    {0x53415178, UIL_GetOperOneParam},
};
