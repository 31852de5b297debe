#pragma once

#include "cli/CommandLine.h"
#include "cli/JsonWriter.h"
#include "engine/RecordDetails.h"

#include <ostream>

namespace corvane::cli {

// `details FILE KEY [--json]`: what changed in one record the last comparison listed, read
// from the two tables now: for a changed record every compared field whose values differ, with
// both values; for an added or deleted one its whole record. Exit code 1 when no result list
// holds the key.
class DetailsCommand {
public:
    static constexpr const char* kUsage = "corvane-cli details FILE KEY [--json]";
    static int run(CommandLine& args, std::ostream& out);

    // The differing fields of a changed record as a JSON array of {"field", "table1",
    // "table2"}, the values in the forms of export.
    static void writeDifferences(JsonWriter& j, const engine::RecordDetail& d);
    // A changed record as a block of lines: the key, then each differing field with its two
    // values.
    static void printChanged(std::ostream& out, const engine::RecordDetail& d);
};

} // namespace corvane::cli
