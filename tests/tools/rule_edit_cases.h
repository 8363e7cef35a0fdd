// Support-array rules as administrators write them by hand, which every program that rewrites the
// main file keeps as they stand: the lines beside a rule added or deleted, and the rules confshift
// carries from the backup or the current file.
#pragma once

#include <string>
#include <vector>

namespace ruleedit {

// The start of a main file whose [vendors] section the cases fill.
inline const std::string kHead = "[common]\nversion = \"2\";\n[vendors]\n";
// The installed rule, beside which the cases stand.
inline const std::string kShipped =
    "ruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", driver = \"kq-default\";\n";

struct RuleEdit {
    const char *name;
    std::string lines;    // lines of a [vendors] section, none of them for VARNEX/VX5600
    std::string carried;  // what confshift writes of them: each rule line as it stands, no comment
};

inline std::vector<RuleEdit> RuleEdits()
{
    const std::string plain = "ruler_name = \"Ruler_ACME_C\", vendor_id = \"ACME\", product_id = \"C\", driver = \"kq-default\";\n";
    const std::string joined = "ruler_name = \"j\", vendor_id = \"ACME\", \\\n  product_id = \"J\", driver = \"kq-default\";\n";
    const std::string crlf = "ruler_name = \"crlf\", vendor_id = \"ACME\", product_id = \"CR\", driver = \"kq-default\";\r\n";
    const std::string pairs =
        "ruler_name = \"Ruler_ACME_QD\", vendor_id = \"ACME\", product_id = \"QD\", driver = \"kq-default\", "
        "max_qdepth_per_disk = 256, disk_timeout = 30;\n";
    const std::string revision =
        "ruler_name = \"R2\", vendor_id = \"ACME\", product_id = \"BOX\", revision_id = \"1.0\", driver = \"kq-default\";\n";
    const std::string serial = "ruler_name = SNR, vendor_id = ACME, product_id = SN, sn = S123, driver = kq-default;\n";
    const std::string named = "ruler_name = \"mine\", vendor_id = \"ACME\", product_id = \"OWN\", driver = \"kq-lab\";\n";
    const std::string noDriver = "ruler_name = \"nd\", vendor_id = \"ACME\", product_id = \"ND\";\n";
    return {
        {"extra pairs the driver reads", pairs, pairs},
        {"a revision filter", revision, revision},
        {"a serial number filter, unquoted values", serial, serial},
        {"a rule of its own name and driver", named, named},
        {"a rule without a driver", noDriver, noDriver},
        {"comments around a rule", "# the lab's arrays\n" + plain + "   # end of the lab's arrays\n", plain},
        {"carriage returns", crlf + plain, crlf + plain},
        {"a rule joined over two lines", joined, joined},
    };
}

}  // namespace ruleedit
