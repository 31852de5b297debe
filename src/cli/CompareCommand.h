#pragma once

#include "cli/CommandLine.h"

#include <ostream>

namespace corvane::cli {

// `compare FILE --table1 T1 --table2 T2 --key K [--only F,...] [--exclude F,...] [--exit]
// [--json] [--details]`: the whole comparison as a user of the windows goes through it (database
// selection, table names, field selection with the catalogue's marks, the run), then the
// Results counts and the three record lists.
class CompareCommand {
public:
    static constexpr const char* kUsage =
        "corvane-cli compare FILE --table1 T1 --table2 T2 --key K [--only F,...] "
        "[--exclude F,...] [--exit] [--json] [--details]";
    static int run(CommandLine& args, std::ostream& out);
};

} // namespace corvane::cli
