// The listing of a run's results as read back from the work tables: counts first, then the
// changed records, the deleted keys and the added keys, each in the tables' order.

#include "engine/ResultSummary.h"
#include "TestPaths.h"
#include "db/Database.h"
#include "db/JetStorage.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/NewDatabase.h"

#include <gtest/gtest.h>

#include <optional>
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

// The same, taking the changed records and the keys a stretch at a time as a visitor that writes
// them out does.
class StretchRecorder : public Recorder {
public:
    void changedRecords(const Keys& texts) override {
        ASSERT_EQ(texts.size() % 2, 0u);
        for (std::size_t i = 0; i < texts.size(); i += 2) {
            lines.push_back("changed " + text(texts, i) + " " + text(texts, i + 1));
        }
    }
    void deletedKeys(const Keys& keys) override { take("deleted ", keys); }
    void addedKeys(const Keys& keys) override { take("added ", keys); }

private:
    static std::string text(const Keys& keys, std::size_t i) {
        return keys.isNull(i) ? "<Null>" : std::string(keys.at(i));
    }
    void take(const std::string& list, const Keys& keys) {
        ASSERT_EQ(keys.nulls.size(), keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            lines.push_back(list + text(keys, i));
        }
    }
};

// What visit() shows a visitor taking the keys one at a time and one taking them a stretch at
// a time; the counts read from the tables, or given when `known`.
std::vector<std::vector<std::string>> visitBoth(const std::string& path,
                                                const std::optional<ResultSummary::Counts>& known,
                                                std::size_t bound) {
    Recorder one;
    StretchRecorder stretch;
    for (Recorder* r : {&one, static_cast<Recorder*>(&stretch)}) {
        if (known) {
            ResultSummary::visit(path, *known, *r, bound);
        } else {
            ResultSummary::visit(path, *r, bound);
        }
    }
    return {one.lines, stretch.lines};
}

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
        for (const auto& lines : visitBoth(path, std::nullopt, bound)) {
            EXPECT_EQ(lines, expected);
        }
        for (const auto& lines : visitBoth(path, ResultSummary::Counts{1, 3, 5}, bound)) {
            EXPECT_EQ(lines, expected);
        }
    }
}

// Tables of some hundreds of pages are read by several threads at once: the lists must still
// come in the tables' stored order, the rows deleted from them left out.
TEST(ResultSummary, ListsLongTablesInTheirStoredOrder) {
    const auto dir = corvane::test::scratchDir("ResultSummaryLong");
    const std::string path = (dir / "results.mdb").string();
    jet::NewDatabase::create(path);
    const int rows = 3000;
    {
        auto db = db::Database::open(path);
        db->execute("CREATE TABLE tChange (KeyValue TEXT(255), Changed YESNO, ChangeFlag YESNO);");
        db->execute("CREATE TABLE tChangeField (KeyValue TEXT(255), FieldName TEXT(255));");
        db->execute("CREATE TABLE tAddDelete (KeyValue TEXT(255), Deleted YESNO);");
        db->beginTrans();
        const std::string pad(200, 'x');
        for (int i = 0; i < rows; ++i) {
            const std::string n = std::to_string(i);
            db->execute("INSERT INTO tChangeField (KeyValue, FieldName) VALUES ('k" + n + pad +
                        "', " + (i % 7 == 3 ? std::string("Null") : "'f" + n + pad + "'") + ");");
            db->execute("INSERT INTO tAddDelete (KeyValue, Deleted) VALUES ('a" + n + pad + "', " +
                        (i % 3 == 0 ? "True" : "False") + ");");
        }
        db->commitTrans();
        db->execute("DELETE FROM tChangeField WHERE KeyValue LIKE 'k1*';");
        db->execute("DELETE FROM tAddDelete WHERE KeyValue LIKE 'a2*';");
    }
    // What a plain walk over each table gives, one row after the other.
    std::vector<std::string> expected{"counts 0 0 0"};
    {
        auto db = db::Database::open(path, db::Database::Mode::ReadOnly);
        auto jet = db->storage().jetShared();
        auto text = [](const Value& v) { return v.isNull() ? std::string("<Null>") : v.asText(); };
        auto changeField = db->storage().tableDef("tChangeField");
        for (auto scan = jet->scan(changeField, {0, 1}); scan.next();) {
            expected.push_back("changed " + text(scan.value(0)) + " " + text(scan.value(1)));
        }
        auto addDelete = db->storage().tableDef("tAddDelete");
        std::vector<std::string> added;
        for (auto scan = jet->scan(addDelete, {0, 1}); scan.next();) {
            (scan.value(1).asBool() ? expected : added)
                .push_back((scan.value(1).asBool() ? "deleted " : "added ") + text(scan.value(0)));
        }
        expected.insert(expected.end(), added.begin(), added.end());
    }
    ASSERT_GT(expected.size(), std::size_t(rows));
    for (std::size_t bound : {ResultSummary::kKeptBytes, std::size_t{0}}) {
        SCOPED_TRACE("kept bytes " + std::to_string(bound));
        for (const auto& lines : visitBoth(path, ResultSummary::Counts{0, 0, 0}, bound)) {
            EXPECT_EQ(lines, expected);
        }
    }
}

} // namespace
} // namespace corvane::engine
