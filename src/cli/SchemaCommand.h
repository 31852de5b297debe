#pragma once

#include "cli/CommandLine.h"
#include "db/jet/schema/TableLayout.h"

#include <ostream>
#include <string>

namespace corvane::cli {

// `schema FILE TABLE`: a table's fields and indexes as JSON.
class SchemaCommand {
public:
    static constexpr const char* kUsage = "corvane-cli schema FILE TABLE";
    static int run(CommandLine& args, std::ostream& out);

    // Text: characters; fixed-length types: bytes; Memo and OLE: 0.
    static int fieldSize(const jet::ColumnDef& column, bool jet4);
};

} // namespace corvane::cli
