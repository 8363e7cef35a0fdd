// A management program of the end-to-end tests for the user configuration: one library call per
// run against the root in VARNEX_ROOT, its result printed on one line.
//   parse                          -> "<result>"
//   vlunwwn <vlun id>              -> "<result> <wwn>"
//   delarray <array id> <sn> [key] -> "<result> <type> <id> <param> <value>" (the record)
//   deldriver <type> <name> [key]  -> "<result>"
//   set <setter> <value> <object key> <id> -> "<result> <type> <id> <param> <value>"
//                                     (setter: lbpolicy or trespass)
//   fullcfg <wwn> [sn]             -> "<result> <field>=<value> ..."
#include <cstdio>
#include <cstdlib>
#include <string>

#include "uil_cfg_delete.h"
#include "uil_cfg_setter.h"
#include "uil_full_cfg.h"
#include "uil_init.h"
#include "uil_usercfg_parse.h"
#include "uil_util.h"

namespace {

uint32_t Num(const char *text)
{
    return static_cast<uint32_t>(strtoul(text, nullptr, 10));
}

std::string Record(int64_t ret, const UIL_OPER_LOG_PARA_T &para)
{
    return std::to_string(ret) + " " + std::to_string(para.uiObjType) + " " +
           std::to_string(para.uiObjId) + " " + std::to_string(para.uiParam) + " " + para.szValue;
}

std::string FullConfig(const char *wwn, const char *sn)
{
    UIL_FULL_CFG_T cfg = {};
    const int ret = INTF_UIL_GetFullConfig(wwn, sn, &cfg);
    return std::to_string(ret) + " workingmode=" + std::to_string(cfg.ucWorkingMode) +
           " loadbalancemode=" + cfg.szLoadBalanceMode +
           " lb_io_threshold=" + std::to_string(cfg.uiLbIoThreshold) +
           " luntrespass=" + std::to_string(cfg.ucLunTrespass) +
           " io_timeout=" + std::to_string(cfg.uiIoTimeout) +
           " tw_mode=" + std::to_string(cfg.iTwMode) +
           " auto=" + std::to_string(cfg.iTwAutoWorkMode) + " tw_primary=" + cfg.szTwPrimary;
}

std::string Run(int argc, char **argv)
{
    const std::string op = argv[1];
    const auto arg = [&](int i) -> const char * { return i < argc ? argv[i] : nullptr; };
    if (op == "parse") return std::to_string(INTF_UIL_CfgParse());
    if (op == "vlunwwn" && argc == 3) {
        char wwn[64] = {};
        const int ret = UIL_GetVLunWWN(Num(arg(2)), wwn, sizeof(wwn));
        return std::to_string(ret) + " " + wwn;
    }
    if (op == "delarray" && argc >= 4) {
        UIL_OPER_LOG_PARA_T para = {};
        return Record(INTF_UIL_DelArrayConfig("CLI", Num(arg(2)), arg(3), arg(4), &para), para);
    }
    if (op == "deldriver" && argc >= 4) {
        return std::to_string(UIL_CfgDelFromDriver(Num(arg(2)), arg(3), arg(4)));
    }
    if (op == "set" && argc == 6) {
        const std::string setter = arg(2);
        UIL_OPER_LOG_PARA_T para = {};
        if (setter == "lbpolicy")
            return Record(INTF_UIL_SetLbPolicy("CLI", arg(3), arg(4), arg(5), &para), para);
        if (setter == "trespass")
            return Record(INTF_UIL_SetLUNTrespass("CLI", arg(3), arg(4), arg(5), &para), para);
    }
    if (op == "fullcfg" && argc >= 3) return FullConfig(arg(2), arg(3));
    return "unknown";
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || INTF_UIL_Init() != 1024) {
        return 2;
    }
    const std::string out = Run(argc, argv);
    INTF_UIL_Fini();
    printf("%s\n", out.c_str());
    return out == "unknown" ? 2 : 0;
}
