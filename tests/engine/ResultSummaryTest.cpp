// The listing of a run's results as read back from the work tables: counts first, then the
// changed records, the deleted keys and the added keys, each in the tables' order.

#include "engine/ResultSummary.h"
#include "TestPaths.h"
#include "db/Database.h"
#include "db/jet/NewDatabase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::engine {
namespace {

// Writes down what it is shown, a line per call.
class Recorder : public ResultSummary::Visitor {
public:
    std::vector<std::string> lines;

    void counts(long changed, long deleted, long added) override {
        lines.push_back("counts " + std::to_string(changed) + " " + std::to_string(deleted) + " " +
                        std::to_string(added));
    }
    void changedRecord(const std::optional<std::string>& key,
                       const std::optional<std::string>& field) override {
        lines.push_back("changed " + key.value_or("<Null>") + " " + field.value_or("<Null>"));
    }
    void deletedKey(const std::optional<std::string>& key) override {
        lines.push_back("deleted " + key.value_or("<Null>"));
    }
    void addedKey(const std::optional<std::string>& key) override {
        lines.push_back("added " + key.value_or("<Null>"));
    }
};

TEST(ResultSummary, ListsTheAddedKeysInTheirOrderWhetherKeptOrReadAgain) {
    const auto dir = corvane::test::scratchDir("ResultSummaryVisit");
    const std::string path = (dir / "results.mdb").string();
    jet::NewDatabase::create(path);
    {
        auto db = db::Database::open(path);
        db->execute("CREATE TABLE tChange (KeyValue TEXT(255), Changed YESNO, ChangeFlag YESNO);");
        db->execute("CREATE TABLE tChangeField (KeyValue TEXT(255), FieldName TEXT(64));");
        db->execute("CREATE TABLE tAddDelete (KeyValue TEXT(255), Deleted YESNO);");
        db->execute("INSERT INTO tChange (KeyValue, Changed) VALUES ('c1', True);");
        db->execute("INSERT INTO tChangeField (KeyValue, FieldName) VALUES ('c1', 'Name');");
        // Added and deleted rows mixed, a Null key and an empty one among the added.
        const char* rows[] = {"('a1', False)", "('d1', True)", "('a2', False)", "(Null, False)",
                              "('d2', True)",  "('', False)",  "('a3', False)", "(Null, True)"};
        for (const char* r : rows) {
            db->execute(std::string("INSERT INTO tAddDelete (KeyValue, Deleted) VALUES ") + r +
                        ";");
        }
    }
    const std::vector<std::string> expected = {
        "counts 1 3 5", "changed c1 Name", "deleted d1",   "deleted d2", "deleted <Null>",
        "added a1",     "added a2",        "added <Null>", "added ",     "added a3",
    };
    // Room for every added key, for none, and for the first two only; the counts read from
    // the tables, or given by the run that wrote them.
    for (std::size_t bound : {ResultSummary::kKeptBytes, std::size_t{0}, std::size_t{14}}) {
        SCOPED_TRACE("kept bytes " + std::to_string(bound));
        Recorder read;
        ResultSummary::visit(path, read, bound);
        EXPECT_EQ(read.lines, expected);
        Recorder given;
        ResultSummary::visit(path, {1, 3, 5}, given, bound);
        EXPECT_EQ(given.lines, expected);
    }
}

} // namespace
} // namespace corvane::engine
