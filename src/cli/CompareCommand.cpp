/*
 * Runs one comparison from the command line to the printed outcome. The request is checked first,
 * then the work of the windows is done in one transaction, which is rolled back on a refusal or an
 * exception. After the commit the outcome takes one of two routes: a plain listing is streamed
 * through PlainLister, while JSON or details need the whole summary in memory. Help and a finished
 * run return 0, a refusal returns 1, and exceptions go on to the caller.
 */
#include "cli/CompareCommand.h"

#include "cli/DetailsCommand.h"
#include "cli/JsonWriter.h"
#include "db/Database.h"
#include "engine/CompareModule.h"
#include "engine/ResultSummary.h"

#include <iostream>
#include <sstream>
#include <unordered_map>

namespace corvane::cli {

namespace {

using engine::CompareReporter;

// Messages go to standard error: refusals and questions always, notes only when asked for.
// A question is answered OK.
class ConsoleReporter : public CompareReporter {
public:
    bool verbose = false;

    Answer message(const Message& m) override {
        // Standard error keeps these messages out of the listing or JSON that goes to `out`.
        if (m.kind != Kind::Note || verbose) {
            std::cerr << m.text << "\n";
        }
        return Answer::Ok;
    }
};

// Keeps a null key apart from an empty one: null for the first, an empty string for the second.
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

// The plain listing: the three captions, then each list under its heading (none when empty),
// written out in large pieces.
class PlainLister : public engine::ResultSummary::Visitor {
public:
    // Only a reference is kept, so the stream has to outlive the lister, whose destructor still
    // writes to it.
    explicit PlainLister(std::ostream& out) : out_(out) {}
    // Writes what is still held when an exception cuts the listing short. After a normal flush()
    // the text is empty and nothing is written twice.
    ~PlainLister() override { flush(); }
    PlainLister(const PlainLister&) = delete;
    PlainLister& operator=(const PlainLister&) = delete;

    void counts(long changed, long deleted, long added) override {
        using engine::ResultSummary;
        // A summary filled with nothing but the counts supplies the captions, so their wording
        // matches that of the details listing.
        ResultSummary s;
        s.changed = changed;
        s.deleted = deleted;
        s.added = added;
        for (const std::string& caption :
             {s.changedCaption(), s.deletedCaption(), s.addedCaption()}) {
            text_ += ResultSummary::plain(caption);
            text_ += '\n';
        }
    }
    // Records can arrive singly or in batches. Both forms share heading() and endLine(), so the
    // output is the same either way.
    void changedRecord(const std::optional<std::string>& key,
                       const std::optional<std::string>& field) override {
        heading(List::Changed, "\nConflicting Records\nKeyValue\tFieldName\n");
        put(key);
        text_ += '\t';
        put(field);
        endLine();
    }
    void deletedKey(const std::optional<std::string>& key) override {
        heading(List::Deleted, "\nDeleted Records\nKeyValue\n");
        put(key);
        endLine();
    }
    void addedKey(const std::optional<std::string>& key) override {
        heading(List::Added, "\nAdded Records\nKeyValue\n");
        put(key);
        endLine();
    }
    void changedRecords(const Keys& texts) override {
        heading(List::Changed, "\nConflicting Records\nKeyValue\tFieldName\n");
        // The batch is flat, a key followed by its field: 7, Name, 9, City gives two lines. The
        // bound i + 1 leaves out a last key without a field.
        for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
            put(texts, i);
            text_ += '\t';
            put(texts, i + 1);
            endLine();
        }
    }
    void deletedKeys(const Keys& keys) override {
        heading(List::Deleted, "\nDeleted Records\nKeyValue\n");
        putAll(keys);
    }
    void addedKeys(const Keys& keys) override {
        heading(List::Added, "\nAdded Records\nKeyValue\n");
        putAll(keys);
    }

    void flush() {
        out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }

private:
    enum class List { None, Changed, Deleted, Added };
    void heading(List list, const char* text) {
        // Written only when the list differs from the one before, so a list has to come in one
        // stretch; returning to an earlier one would repeat its heading.
        if (list_ != list) {
            list_ = list;
            text_ += text;
        }
    }
    void put(const std::optional<std::string>& k) { text_ += k ? *k : "(Null)"; }
    void put(const Keys& texts, std::size_t i) {
        if (texts.isNull(i)) {
            text_ += "(Null)";
        } else {
            text_ += texts.at(i);
        }
    }
    void putAll(const Keys& keys) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            put(keys, i);
            endLine();
        }
    }
    void endLine() {
        text_ += '\n';
        // Tested only at a line's end, so pieces hold whole lines and may pass 65536 bytes by part
        // of the last one.
        if (text_.size() >= kPiece) {
            flush();
        }
    }
    static constexpr std::size_t kPiece = 1 << 16;
    std::ostream& out_;
    std::string text_;
    List list_ = List::None;
};

} // namespace

int CompareCommand::run(CommandLine& args, std::ostream& out) {
    // Comes before any option is read, so help is given even when the other arguments are wrong.
    if (args.help()) {
        out << "usage: " << kUsage << "\n"
            << "Compares table T1 (the newer state) with table T2 (the older state) of FILE on\n"
            << "the key field K, and leaves the outcome in the work tables of FILE.\n"
            << "  --only F         compare only this field (of those the catalogue offers);\n"
            << "                   repeat it for more, or give F1,F2,... for names without commas\n"
            << "  --exclude F      do not compare this field; repeatable the same way\n"
            << "  --exit           drop the work tables afterwards, all but tHistory\n"
            << "  --json           print the outcome as one JSON object\n"
            << "  --details        also what changed in each changed record: every differing\n"
            << "                   field with both values\n"
            << "  --verbose        also print the notes the windows would show\n"
            << "Exit code 0 when the comparison ran, 1 when it was refused.\n";
        return 0;
    }
    // A missing name or key becomes an empty string here and is left for the check below to judge.
    std::string table1 = args.option("table1", "");
    std::string table2 = args.option("table2", "");
    std::string key = args.option("key", "");
    std::vector<std::string> only = args.options("only");
    std::vector<std::string> exclude = args.options("exclude");
    bool exit = args.flag("exit");
    bool json = args.flag("json");
    bool details = args.flag("details");
    ConsoleReporter reporter;
    reporter.verbose = args.flag("verbose");
    // Has to follow all the option reads: only the file name may remain, and anything else throws
    // UsageError before the file is opened.
    std::string file = args.positional(1, kUsage)[0];

    // Everything that can be checked without reading the tables is checked before anything is
    // written, so that a refusal leaves the file as it was.
    const engine::CompareModule::Checked checked =
        engine::CompareModule::check(file, {table1, table2, key, only, exclude});
    // The check also hands back the field lists that markFields uses later in place of the raw
    // `only` and `exclude`.
    if (!checked.problem.empty()) {
        std::cerr << checked.problem << "\n";
        return 1;
    }

    // Declared after the reporter it is given, so it is destroyed before it.
    engine::CompareModule module(reporter);
    std::optional<engine::RunResult> result;
    bool refused = false;
    // No window waits for the user here, so the whole chain is one group of changes; a run
    // refused on what only reading the tables shows (empty or repeated keys) takes it back
    // whole, so that no refusal changes the file.
    auto group = db::Database::open(file);
    // The module gets the file's name and not this handle, so the grouping relies on its work on
    // the same file joining this transaction.
    group->beginTrans();
    try {
        // The steps build on one another: table names need the selected database, marks need the
        // tables, and the run needs the marks. The first refusal skips the rest.
        module.databaseSelectionOk(file);
        if (!module.tableNamesOk(table1, table2, key)) {
            refused = true;
        } else if (auto unknown =
                       engine::CompareModule::markFields(file, checked.only, checked.exclude)) {
            // markFields returns a name only when it is unknown. Marks already made are undone by
            // the rollback below.
            std::cerr << "Neither table has a field named " << *unknown << ".\n";
            refused = true;
        } else {
            // The window's hidden key and change field boxes show the control record.
            const engine::CompareModule::ControlFields control =
                engine::CompareModule::readControl(file);
            result = module.fieldCompareOk(control.keyField, control.changeField);
        }
    } catch (...) {
        group->rollback();
        // Rethrows the original exception, so the caller still sees the cause after the rollback.
        throw;
    }
    // Covers a refusal in an earlier step as well as a run that was reached but reports that it
    // did not take place.
    if (refused || !result || !result->ran) {
        group->rollback();
        return 1;
    }
    // Committed before anything is printed, so a failure in the output no longer undoes the
    // comparison.
    group->commitTrans();
    // These notes are printed even without --verbose, which governs only the messages sent through
    // the reporter.
    for (const auto& note : result->notes) {
        std::cerr << note << "\n";
    }

    if (!json && !details) {
        // Line by line as the tables are read, so that no list is held whole. The run has just
        // filled the tables and committed, so its counts are theirs.
        PlainLister lister(out);
        engine::ResultSummary::visit(file, {result->changed, result->deleted, result->added},
                                     lister);
        lister.flush();
        // Dropping the work tables has to wait until the listing has read them.
        if (exit) {
            module.endProgram();
        }
        return 0;
    }
    engine::ResultSummary summary = engine::ResultSummary::read(file);
    // Joins details to changed records by key; it stays empty without --details.
    std::unordered_map<std::string, engine::RecordDetail> changes;
    if (details) {
        engine::RecordDetails all(db::Database::open(file));
        changes.reserve(summary.changedRecords.size());
        for (auto& d : all.changed(engine::RecordDetails::Fields::Differing)) {
            // The key is copied before the record is moved from, and for a repeated key the first
            // detail stays.
            changes.emplace(d.key, std::move(d));
        }
    }
    if (json) {
        // The object is built whole and written in one go at the end, so an exception on the way
        // leaves no half object on `out`.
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
        // Lists the fields the run reports, not the names given with --only or --exclude.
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
            // A record with a null key or no detail gets no `differences` member at all. The count
            // comes first because at() throws on a missing key.
            if (details && c.key && changes.count(*c.key) > 0) {
                j.key("differences");
                DetailsCommand::writeDifferences(j, changes.at(*c.key));
            }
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
        // Reached only for --details without --json; the captions and headings repeat
        // PlainLister's, so both listings read alike.
        out << ResultSummary::plain(summary.changedCaption()) << "\n"
            << ResultSummary::plain(summary.deletedCaption()) << "\n"
            << ResultSummary::plain(summary.addedCaption()) << "\n";
        if (!summary.changedRecords.empty()) {
            out << "\nConflicting Records\nKeyValue\tFieldName\n";
            for (const auto& c : summary.changedRecords) {
                out << keyText(c.key) << "\t" << keyText(c.field) << "\n";
            }
        }
        if (details && !changes.empty()) {
            out << "\nChanged Fields\n";
            // Walks the summary rather than the map, whose order is unspecified, so details follow
            // the order of the records listed above.
            for (const auto& c : summary.changedRecords) {
                if (c.key && changes.count(*c.key) > 0) {
                    DetailsCommand::printChanged(out, changes.at(*c.key));
                }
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
    // A refused run has returned long before this, so --exit drops tables only after a finished
    // comparison.
    if (exit) {
        module.endProgram();
    }
    return 0;
}

} // namespace corvane::cli
