// A management program of the end-to-end tests for the user configuration: one library call per
// run against the root in VARNEX_ROOT, its result printed on one line.
//   parse                          -> "<result>"
//   vlunwwn <vlun id>              -> "<result> <wwn>"
//   delarray <array id> <sn> [key] -> "<result> <type> <id> <param> <value>" (the record)
//   deldriver <type> <name> [key]  -> "<result>"
#include <cstdio>
#include <cstdlib>
#include <string>

#include "uil_cfg_delete.h"
#include "uil_init.h"
#include "uil_usercfg_parse.h"
#include "uil_util.h"

namespace {

uint32_t Num(const char *text)
{
    return static_cast<uint32_t>(strtoul(text, nullptr, 10));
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
        const int ret = INTF_UIL_DelArrayConfig("CLI", Num(arg(2)), arg(3), arg(4), &para);
        return std::to_string(ret) + " " + std::to_string(para.uiObjType) + " " +
               std::to_string(para.uiObjId) + " " + std::to_string(para.uiParam) + " " +
               para.szValue;
    }
    if (op == "deldriver" && argc >= 4) {
        return std::to_string(UIL_CfgDelFromDriver(Num(arg(2)), arg(3), arg(4)));
    }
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
