#include "cli/CompareCommand.h"

#include "cli/JsonWriter.h"
#include "db/Database.h"
#include "engine/CompareModule.h"
#include "engine/ResultSummary.h"

#include <iostream>
#include <sstream>

namespace corvane::cli {

namespace {

using engine::CompareReporter;

// Messages go to standard error: refusals and questions always, notes only when asked for.
// A question is answered OK.
class ConsoleReporter : public CompareReporter {
public:
    bool verbose = false;

    Answer message(const Message& m) override {
        if (m.kind != Kind::Note || verbose) {
            std::cerr << m.text << "\n";
        }
        return Answer::Ok;
    }
};

std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, ',')) {
        if (!part.empty()) {
            out.push_back(part);
        }
    }
    return out;
}

void writeKey(JsonWriter& j, const std::optional<std::string>& k) {
    if (k) {
        j.string(*k);
    } else {
        j.null();
    }
}

std::string keyText(const std::optional<std::string>& k) {
    return k ? *k : "(Null)";
}

} // namespace

int CompareCommand::run(CommandLine& args, std::ostream& out) {
    if (args.help()) {
        out << "usage: " << kUsage << "\n"
            << "Compares table T1 (the newer state) with table T2 (the older state) of FILE on\n"
            << "the key field K, and leaves the outcome in the work tables of FILE.\n"
            << "  --only F,...     compare only these fields (of those the catalogue offers)\n"
            << "  --exclude F,...  do not compare these fields\n"
            << "  --exit           drop the work tables afterwards, all but tHistory\n"
            << "  --json           print the outcome as one JSON object\n"
            << "  --verbose        also print the notes the windows would show\n"
            << "Exit code 0 when the comparison ran, 1 when it was refused.\n";
        return 0;
    }
    std::string table1 = args.option("table1", "");
    std::string table2 = args.option("table2", "");
    std::string key = args.option("key", "");
    std::vector<std::string> only = splitList(args.option("only", ""));
    std::vector<std::string> exclude = splitList(args.option("exclude", ""));
    bool exit = args.flag("exit");
    bool json = args.flag("json");
    ConsoleReporter reporter;
    reporter.verbose = args.flag("verbose");
    std::string file = args.positional(1, kUsage)[0];

    engine::CompareModule module(reporter);
    std::optional<engine::RunResult> result;
    bool refused = false;
    // No window waits for the user here, so the whole chain is one commit.
    engine::CompareModule::asOneCommit(file, [&] {
        module.databaseSelectionOk(file);
        if (!module.tableNamesOk(table1, table2, key)) {
            refused = true;
            return;
        }
        if (auto unknown = engine::CompareModule::markFields(file, only, exclude)) {
            std::cerr << "Neither table has a field named " << *unknown << ".\n";
            refused = true;
            return;
        }
        // The window's hidden key and change field boxes show the control record.
        const engine::CompareModule::ControlFields control =
            engine::CompareModule::readControl(file);
        result = module.fieldCompareOk(control.keyField, control.changeField);
    });
    if (refused || !result || !result->ran) {
        return 1;
    }
    for (const auto& note : result->notes) {
        std::cerr << note << "\n";
    }

    engine::ResultSummary summary = engine::ResultSummary::read(file);
    if (json) {
        JsonWriter j;
        j.beginObject();
        j.key("table1");
        j.string(table1);
        j.key("table2");
        j.string(table2);
        j.key("key");
        j.string(key);
        j.key("fields");
        j.beginArray();
        for (const auto& f : result->fields) {
            j.string(f);
        }
        j.endArray();
        j.key("changed");
        j.raw(std::to_string(summary.changed));
        j.key("deleted");
        j.raw(std::to_string(summary.deleted));
        j.key("added");
        j.raw(std::to_string(summary.added));
        j.key("changedRecords");
        j.beginArray();
        for (const auto& c : summary.changedRecords) {
            j.beginObject();
            j.key("key");
            writeKey(j, c.key);
            j.key("field");
            writeKey(j, c.field);
            j.endObject();
        }
        j.endArray();
        j.key("deletedKeys");
        j.beginArray();
        for (const auto& k : summary.deletedKeys) {
            writeKey(j, k);
        }
        j.endArray();
        j.key("addedKeys");
        j.beginArray();
        for (const auto& k : summary.addedKeys) {
            writeKey(j, k);
        }
        j.endArray();
        j.endObject();
        out << j.text() << "\n";
    } else {
        using engine::ResultSummary;
        out << ResultSummary::plain(summary.changedCaption()) << "\n"
            << ResultSummary::plain(summary.deletedCaption()) << "\n"
            << ResultSummary::plain(summary.addedCaption()) << "\n";
        if (!summary.changedRecords.empty()) {
            out << "\nConflicting Records\nKeyValue\tFieldName\n";
            for (const auto& c : summary.changedRecords) {
                out << keyText(c.key) << "\t" << keyText(c.field) << "\n";
            }
        }
        if (!summary.deletedKeys.empty()) {
            out << "\nDeleted Records\nKeyValue\n";
            for (const auto& k : summary.deletedKeys) {
                out << keyText(k) << "\n";
            }
        }
        if (!summary.addedKeys.empty()) {
            out << "\nAdded Records\nKeyValue\n";
            for (const auto& k : summary.addedKeys) {
                out << keyText(k) << "\n";
            }
        }
    }
    if (exit) {
        module.endProgram();
    }
    return 0;
}

} // namespace corvane::cli
