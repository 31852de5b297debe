// Relationships made and removed by DDL, laid out as Access lays out its own (the rows of
// MSysRelationships, the entries of both tables, the catalog document), enforced once made,
// and the entries of every table that refers to a removed one numbered again. Every file is
// read back by our reader, mdb-reader and mdbtools, and every index checked against its rows.

#include "DbTestSupport.h"
#include "ErrorNumber.h"
#include "db/JetStorage.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/index/IndexChecker.h"
#include "db/jet/schema/RelationshipWriter.h"

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace corvane;
using namespace corvane::db;
using namespace corvane::db::test;

namespace {

std::string writableCopy(const char* fixture, const char* name) {
    auto file = corvane::test::copyFixture(corvane::test::fixturesDir() / fixture, name);
    std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    return file.string();
}

// One MSysRelationships row, as text.
std::vector<std::string> relationshipRows(Database& db) {
    std::vector<std::string> out;
    auto rows = allRows(db.openRecordset(
        "SELECT szRelationship, grbit, ccolumn, icolumn, szObject, szColumn, szReferencedObject, "
        "szReferencedColumn FROM MSysRelationships ORDER BY szRelationship, icolumn",
        RecordsetType::Snapshot));
    for (const auto& row : rows) {
        std::string line;
        for (const Value& v : row) {
            line += (v.isText() ? v.asText() : std::to_string(v.asInt())) + " ";
        }
        out.push_back(line);
    }
    return out;
}

const jet::IndexDef* entry(const jet::TableLayout& t, const std::string& name) {
    for (const auto& x : t.indexes) {
        if (x.name == name) {
            return &x;
        }
    }
    return nullptr;
}

const jet::IndexDef* numbered(const jet::TableLayout& t, std::int32_t number) {
    for (const auto& x : t.indexes) {
        if (x.number == number) {
            return &x;
        }
    }
    return nullptr;
}

// The two entries of a relationship refer to each other's table and number, and carry its
// cascades; the parent's stands on the unique index `key`.
void expectPair(const jet::TableLayout& parent, const jet::TableLayout& child,
                const std::string& name, const std::string& key, int cascadeUpdate,
                int cascadeDelete) {
    SCOPED_TRACE(name);
    const jet::IndexDef* c = entry(child, name);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->foreign());
    EXPECT_EQ(c->relatedTablePage, parent.defPage);
    const jet::IndexDef* p = numbered(parent, c->relatedIndex);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->foreign());
    EXPECT_EQ(p->name.substr(0, 2), ".r");
    EXPECT_EQ(p->relatedTablePage, child.defPage);
    EXPECT_EQ(p->relatedIndex, c->number);
    ASSERT_NE(entry(parent, key), nullptr);
    EXPECT_EQ(p->realIndex, entry(parent, key)->realIndex);
    for (const jet::IndexDef* x : {c, p}) {
        EXPECT_EQ(x->cascadeUpdates, cascadeUpdate);
        EXPECT_EQ(x->cascadeDeletes, cascadeDelete);
    }
}

} // namespace

// On a new file and on a copy of an Access 97 file that has relationships of its own.
TEST(RelationshipDdl, RelationshipsAreWrittenAsAccessWritesThem) {
    for (const std::string& path :
         {newDatabaseFile("relationship_layout"),
          writableCopy("access/jet3/indexTestV1997.mdb", "relationship_layout97")}) {
        SCOPED_TRACE(path);
        {
            auto db = Database::open(path);
            for (const char* sql : {
                     "CREATE TABLE Dept (DeptID LONG CONSTRAINT PK PRIMARY KEY, Code TEXT(10), "
                     "CONSTRAINT ByCode UNIQUE (Code))",
                     "INSERT INTO Dept VALUES (1, 'a')",
                     "INSERT INTO Dept VALUES (2, 'b')",
                     "INSERT INTO Dept VALUES (3, 'c')",
                     "CREATE TABLE Emp (EmpID LONG PRIMARY KEY, DeptID LONG, Code TEXT(10), "
                     "CONSTRAINT EmpDept FOREIGN KEY (DeptID) REFERENCES Dept ON DELETE CASCADE)",
                     "INSERT INTO Emp VALUES (10, 1, 'a')",
                     "INSERT INTO Emp VALUES (11, 2, 'b')",
                     "INSERT INTO Emp VALUES (12, Null, Null)",
                     "INSERT INTO Emp VALUES (13, 3, Null)",
                     // The next relationship's entry shares this index's physical index.
                     "CREATE INDEX EmpByCode ON Emp (Code)",
                     "ALTER TABLE Emp ADD CONSTRAINT EmpCode FOREIGN KEY (Code) REFERENCES Dept "
                     "(Code) ON UPDATE CASCADE",
                     // Its field is the child's primary key too: one to one. It is built from rows.
                     "CREATE TABLE Solo (DeptID LONG PRIMARY KEY)",
                     "INSERT INTO Solo VALUES (2)",
                     "ALTER TABLE Solo ADD CONSTRAINT DeptSolo FOREIGN KEY (DeptID) REFERENCES "
                     "Dept",
                 }) {
                SCOPED_TRACE(sql);
                ASSERT_EQ(corvane::test::errorOf([&] { db->execute(sql); }), 0);
            }
            std::vector<std::string> rows = relationshipRows(*db);
            std::erase_if(rows, [](const std::string& r) { return r.starts_with("Table"); });
            EXPECT_EQ(rows, (std::vector<std::string>{
                                "DeptSolo 1 1 0 Solo DeptID Dept DeptID ",
                                "EmpCode 256 1 0 Emp Code Dept Code ",
                                "EmpDept 4096 1 0 Emp DeptID Dept DeptID ",
                            }));
            auto dept = db->jet().findTable("Dept");
            auto emp = db->jet().findTable("Emp");
            auto solo = db->jet().findTable("Solo");
            expectPair(*dept, *emp, "EmpDept", "PK", 0, 1);
            expectPair(*dept, *emp, "EmpCode", "ByCode", 1, 0);
            expectPair(*dept, *solo, "DeptSolo", "PK", 0, 0);
            // Dept's entries are PK, ByCode, then .rC, .rD and .rE after their numbers.
            EXPECT_NE(entry(*dept, ".rC"), nullptr);
            EXPECT_NE(entry(*dept, ".rE"), nullptr);
            EXPECT_EQ(entry(*emp, "EmpCode")->realIndex, entry(*emp, "EmpByCode")->realIndex);
            EXPECT_EQ(emp->realIndexes.size(), 3u); // the primary key, DeptID and Code
            // A document for each in the Relationships container.
            auto documents = allRows(db->openRecordset(
                "SELECT o.Name FROM MSysObjects AS o INNER JOIN MSysObjects AS c ON o.ParentId = "
                "c.Id WHERE c.Name = 'Relationships' AND o.Type = 8 AND o.Name IN ('DeptSolo', "
                "'EmpCode', 'EmpDept') ORDER BY o.Name",
                RecordsetType::Snapshot));
            ASSERT_EQ(documents.size(), 3u);
            EXPECT_EQ(documents[0][0].asText(), "DeptSolo");

            // Enforced as made: the cascades it names, refusals elsewhere.
            EXPECT_EQ(corvane::test::errorOf(
                          [&] { db->execute("INSERT INTO Emp VALUES (13, 9, Null)"); }),
                      3201);
            EXPECT_EQ(
                corvane::test::errorOf([&] { db->execute("DELETE * FROM Dept WHERE DeptID = 2"); }),
                3200); // Solo's row has no cascade
            EXPECT_EQ(db->execute("UPDATE Dept SET Code = 'aa' WHERE DeptID = 1"), 1);
            EXPECT_EQ(countRows(*db, "SELECT * FROM Emp WHERE Code = 'aa'"), 1);
            EXPECT_EQ(db->execute("DELETE * FROM Dept WHERE DeptID = 3"), 1);
            EXPECT_EQ(countRows(*db, "SELECT * FROM Emp WHERE EmpID = 13"), 0);
            EXPECT_EQ(countRows(*db, "Emp"), 3);
        }
        checkWrittenFile(path, "relationship_ddl_oracle");
    }
}

// Access's own relationships in indexTestV2000.mdb: Table1 is the child of Table2 and of
// Table3, its entries numbered 2 and 3. Dropping the first moves the second to 2, in Table1
// and where Table3's entry refers to it, and frees Table1's physical index of it.
TEST(RelationshipDdl, DroppingARelationshipNumbersTheOtherEntriesAgain) {
    // Access 97 lays out the same relationships in its own file alike.
    for (const std::string& path :
         {writableCopy("access/jet4/indexTestV2000.mdb", "relationship_drop"),
          writableCopy("access/jet3/indexTestV1997.mdb", "relationship_drop97")}) {
        SCOPED_TRACE(path);
        {
            auto db = Database::open(path);
            const std::size_t realBefore = db->jet().findTable("Table1")->realIndexes.size();
            EXPECT_EQ(corvane::test::errorOf(
                          [&] { db->execute("ALTER TABLE Table1 DROP CONSTRAINT Table2Table1"); }),
                      0);
            auto table1 = db->jet().findTable("Table1");
            auto table2 = db->jet().findTable("Table2");
            auto table3 = db->jet().findTable("Table3");
            EXPECT_EQ(entry(*table1, "Table2Table1"), nullptr);
            ASSERT_NE(entry(*table1, "Table3Table1"), nullptr);
            EXPECT_EQ(entry(*table1, "Table3Table1")->number, 2);
            EXPECT_EQ(table1->realIndexes.size(), realBefore - 1);
            expectPair(*table3, *table1, "Table3Table1", "PrimaryKey", 1, 0);
            for (const auto& x : table2->indexes) {
                EXPECT_FALSE(x.foreign()) << x.name;
            }
            for (const std::string& row : relationshipRows(*db)) {
                EXPECT_EQ(row.find("Table2Table1"), std::string::npos) << row;
            }
            // The one left is enforced; the dropped one is not.
            EXPECT_EQ(corvane::test::errorOf([&] {
                          db->execute(
                              "INSERT INTO Table1 (id, otherfk1, otherfk2) VALUES (100, 0, 99)");
                      }),
                      3201);
            EXPECT_EQ(
                db->execute("INSERT INTO Table1 (id, otherfk1, otherfk2) VALUES (100, 99, 10)"), 1);
            EXPECT_EQ(corvane::test::errorOf([&] { db->execute("DROP TABLE Table3"); }), 3303);
            EXPECT_EQ(corvane::test::errorOf([&] { db->execute("DROP TABLE Table2"); }), 0);
        }
        checkWrittenFile(path, "relationship_ddl_oracle");
    }
}

TEST(RelationshipDdl, ATableMayReferToItself) {
    for (const std::string& path :
         {newDatabaseFile("relationship_self"),
          writableCopy("access/jet3/testV1997.mdb", "relationship_self97")}) {
        SCOPED_TRACE(path);
        {
            auto db = Database::open(path);
            for (const char* sql : {
                     "CREATE TABLE Node (ID LONG PRIMARY KEY, Up LONG, Name TEXT(10), CONSTRAINT "
                     "Tree "
                     "FOREIGN KEY (Up) REFERENCES Node (ID) ON DELETE CASCADE)",
                     "INSERT INTO Node VALUES (1, Null, 'root')",
                     "INSERT INTO Node VALUES (2, 1, 'a')",
                     "INSERT INTO Node VALUES (3, 2, 'b')",
                     "INSERT INTO Node VALUES (4, Null, 'other')",
                 }) {
                SCOPED_TRACE(sql);
                ASSERT_EQ(corvane::test::errorOf([&] { db->execute(sql); }), 0);
            }
            auto node = db->jet().findTable("Node");
            expectPair(*node, *node, "Tree", "PrimaryKey", 0, 1);
            EXPECT_EQ(corvane::test::errorOf(
                          [&] { db->execute("INSERT INTO Node VALUES (5, 9, 'lost')"); }),
                      3201);
            EXPECT_EQ(db->execute("DELETE * FROM Node WHERE ID = 1"), 1);
            EXPECT_EQ(countRows(*db, "Node"), 1);
        }
        checkWrittenFile(path, "relationship_ddl_oracle");
        {
            auto db = Database::open(path);
            EXPECT_EQ(corvane::test::errorOf(
                          [&] { db->execute("ALTER TABLE Node DROP CONSTRAINT Tree"); }),
                      0);
            auto node = db->jet().findTable("Node");
            ASSERT_EQ(node->indexes.size(), 1u);
            EXPECT_EQ(node->indexes[0].name, "PrimaryKey");
            EXPECT_EQ(node->realIndexes.size(), 1u);
            EXPECT_EQ(db->execute("INSERT INTO Node VALUES (5, 9, 'free')"), 1);
            EXPECT_EQ(corvane::test::errorOf([&] { db->execute("DROP TABLE Node"); }), 0);
        }
        checkWrittenFile(path, "relationship_ddl_oracle");
    }
}

// Each refusal leaves the file as it was, to the byte.
TEST(RelationshipDdl, RefusedStatementsLeaveTheFileUnchanged) {
    const std::string path = newDatabaseFile("relationship_refused");
    {
        auto db = Database::open(path);
        db->execute("CREATE TABLE P (ID LONG PRIMARY KEY, N LONG)");
        db->execute("INSERT INTO P VALUES (1, 1)");
        db->execute("CREATE TABLE C (ID LONG, PID LONG CONSTRAINT CP REFERENCES P)");
        db->execute("INSERT INTO C VALUES (1, 1)");
        db->execute("CREATE TABLE D (ID LONG, PID LONG)");
        db->execute("INSERT INTO D VALUES (1, 2)");
    }
    const std::string before = fileBytes(path);
    struct Refused {
        const char* sql;
        int error;
    };
    const Refused refused[] = {
        {"ALTER TABLE D ADD CONSTRAINT DP FOREIGN KEY (PID) REFERENCES P", 3379},
        {"CREATE TABLE E (A LONG REFERENCES P (N))", 3609},
        {"CREATE TABLE E (A LONG CONSTRAINT CP REFERENCES P)", 3378},
        {"ALTER TABLE D ADD CONSTRAINT DP FOREIGN KEY (ID) REFERENCES C", 3373},
        {"DROP TABLE P", 3303},
        {"DROP TABLE C", 3303},
        {"DROP INDEX PrimaryKey ON P", 3303},
        {"ALTER TABLE C DROP COLUMN PID", 3280},
        {"ALTER TABLE D DROP CONSTRAINT CP", 3371},
        {"DELETE * FROM P", 3200},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.sql);
        auto db = Database::open(path);
        EXPECT_EQ(corvane::test::errorOf([&] { db->execute(r.sql); }), r.error);
    }
    EXPECT_EQ(fileBytes(path), before);
    checkWrittenFile(path, "relationship_ddl_oracle");
}

// In a table that takes part in relationships Access numbers the plain indexes first, on the
// first physical indexes, and the relationships' entries after them (mdbtools reads the plain
// indexes so). A new index takes its place there and a dropped one leaves no gap; the entries
// that move and the other tables' references to them are numbered again.
TEST(RelationshipDdl, IndexesComeAndGoBesideRelationships) {
    for (const std::string& path :
         {writableCopy("access/jet4/indexTestV2000.mdb", "relationship_index"),
          writableCopy("access/jet3/indexTestV1997.mdb", "relationship_index97")}) {
        SCOPED_TRACE(path);
        auto expectLayout = [&](Database& db, const std::vector<std::string>& plain) {
            auto table1 = db.jet().findTable("Table1");
            for (std::size_t k = 0; k < plain.size(); ++k) {
                SCOPED_TRACE(plain[k]);
                ASSERT_NE(entry(*table1, plain[k]), nullptr);
                EXPECT_EQ(entry(*table1, plain[k])->number, static_cast<int>(k));
                EXPECT_EQ(entry(*table1, plain[k])->realIndex, static_cast<int>(k));
            }
            EXPECT_EQ(entry(*table1, "Table2Table1")->number, static_cast<int>(plain.size()));
            EXPECT_EQ(entry(*table1, "Table3Table1")->number, static_cast<int>(plain.size()) + 1);
            expectPair(*db.jet().findTable("Table2"), *table1, "Table2Table1", "PrimaryKey", 0, 1);
            expectPair(*db.jet().findTable("Table3"), *table1, "Table3Table1", "PrimaryKey", 1, 0);
        };
        auto mdbtoolsIndex = [&]() {
            std::string out;
            corvane::test::runCommand("mdb-schema --indexes -T Table1 '" + path + "' postgres",
                                      out);
            return out.find("CREATE INDEX \"table1_bydata_idx\" ON \"table1\" (\"data\")") !=
                   std::string::npos;
        };
        {
            auto db = Database::open(path);
            db->execute("CREATE INDEX ByData ON Table1 (data)");
            expectLayout(*db, {"id", "PrimaryKey", "ByData"});
        }
        checkWrittenFile(path, "relationship_ddl_oracle");
        if (corvane::test::haveCommand("mdb-schema")) {
            EXPECT_TRUE(mdbtoolsIndex());
        }
        {
            auto db = Database::open(path);
            db->execute("DROP INDEX id ON Table1");
            expectLayout(*db, {"PrimaryKey", "ByData"});
            EXPECT_EQ(corvane::test::errorOf([&] {
                          db->execute(
                              "INSERT INTO Table1 (id, otherfk1, otherfk2) VALUES (100, 99, 10)");
                      }),
                      3201);
            EXPECT_EQ(db->execute("DELETE * FROM Table2 WHERE id = 1"), 1); // cascades
        }
        checkWrittenFile(path, "relationship_ddl_oracle");
        if (corvane::test::haveCommand("mdb-schema")) {
            EXPECT_TRUE(mdbtoolsIndex());
        }
    }
}

// A relationship Access keeps without enforcing it has its MSysRelationships rows only: its
// tables take any rows, and are not dropped until the relationship is.
TEST(RelationshipDdl, ARelationshipNotEnforcedStillHoldsItsTables) {
    const std::string path = newDatabaseFile("relationship_loose");
    {
        auto db = Database::open(path);
        db->execute("CREATE TABLE P (ID LONG PRIMARY KEY)");
        db->execute("CREATE TABLE C (ID LONG, PID LONG)");
        db->execute("INSERT INTO MSysRelationships (szRelationship, grbit, ccolumn, icolumn, "
                    "szObject, szColumn, szReferencedObject, szReferencedColumn) VALUES "
                    "('Loose', 2, 1, 0, 'C', 'PID', 'P', 'ID')");
        EXPECT_EQ(db->execute("INSERT INTO C VALUES (1, 99)"), 1);
        EXPECT_EQ(corvane::test::errorOf([&] { db->execute("DROP TABLE C"); }), 3303);
        EXPECT_EQ(corvane::test::errorOf([&] { db->execute("DROP TABLE P"); }), 3303);
        EXPECT_EQ(
            corvane::test::errorOf([&] { db->execute("ALTER TABLE C DROP CONSTRAINT Loose"); }), 0);
        EXPECT_EQ(countRows(*db, "MSysRelationships"), 0);
        EXPECT_EQ(corvane::test::errorOf([&] { db->execute("DROP TABLE C"); }), 0);
        EXPECT_EQ(corvane::test::errorOf([&] { db->execute("DROP TABLE P"); }), 0);
    }
    checkWrittenFile(path, "relationship_ddl_oracle");
}

// In an Access 97 file a new relationship's document looks as Access 97 made the file's own
// (Table2Table1): its container, type, flags and owner, the next document number, and the
// same permissions. Its name is stored in the file's code page; a name the code page cannot
// hold is refused and nothing is written.
TEST(RelationshipDdl, AnAccess97RelationshipIsCataloguedAsAccess97CataloguesItsOwn) {
    const std::string path = writableCopy("access/jet3/indexTestV1997.mdb", "relationship_97");
    auto document = [](Database& db, const std::string& name) {
        auto rows = allRows(db.openRecordset(
            "SELECT o.Id, o.ParentId, o.Type, o.Flags, o.Owner FROM MSysObjects AS o INNER JOIN "
            "MSysObjects AS c ON o.ParentId = c.Id WHERE c.Name = 'Relationships' AND o.Name = '" +
                name + "'",
            RecordsetType::Snapshot));
        EXPECT_EQ(rows.size(), 1u) << name;
        return rows.empty() ? std::vector<Value>{} : rows[0];
    };
    auto permissions = [](Database& db, const Value& id) {
        std::vector<std::vector<Value>> out;
        for (auto& row :
             allRows(db.openRecordset("SELECT ObjectId, SID, ACM, FInheritable FROM MSysACEs",
                                      RecordsetType::Snapshot))) {
            if (row[0] == id) {
                out.push_back({row[1], row[2], row[3]});
            }
        }
        auto key = [](const std::vector<Value>& a) {
            return std::make_pair(a[1].asInt(),
                                  a[0].isNull() ? std::vector<std::uint8_t>() : a[0].asBytes());
        };
        std::sort(out.begin(), out.end(),
                  [&](const auto& a, const auto& b) { return key(a) < key(b); });
        return out;
    };
    {
        auto db = Database::open(path);
        const std::string before = fileBytes(path);
        EXPECT_EQ(corvane::test::errorOf([&] {
                      db->execute("ALTER TABLE Table1 ADD CONSTRAINT \xE5\x85\xB3\xE7\xB3\xBB "
                                  "FOREIGN KEY (otherfk3) REFERENCES Table2");
                  }),
                  3125);
        EXPECT_EQ(fileBytes(path), before);
        ASSERT_EQ(corvane::test::errorOf([&] {
                      db->execute("ALTER TABLE Table1 ADD CONSTRAINT [Liaison\xC3\xA9] FOREIGN KEY "
                                  "(otherfk3) REFERENCES Table2 ON DELETE CASCADE");
                  }),
                  0);
        const std::vector<Value> access = document(*db, "Table2Table1");
        const std::vector<Value> ours = document(*db, "Liaison\xC3\xA9");
        ASSERT_EQ(access.size(), 5u);
        ASSERT_EQ(ours.size(), 5u);
        EXPECT_EQ(ours[0].asInt(), access[0].asInt() + 1); // after Access's last document
        for (std::size_t k = 1; k < access.size(); ++k) {
            EXPECT_TRUE(ours[k] == access[k]) << "field " << k;
        }
        EXPECT_TRUE(permissions(*db, ours[0]) == permissions(*db, access[0]));
        EXPECT_FALSE(permissions(*db, ours[0]).empty());
        expectPair(*db->jet().findTable("Table2"), *db->jet().findTable("Table1"),
                   "Liaison\xC3\xA9", "PrimaryKey", 0, 1);
        // Enforced beside Access's own two.
        EXPECT_EQ(corvane::test::errorOf([&] {
                      db->execute("INSERT INTO Table1 (id, otherfk1, otherfk2, otherfk3) VALUES "
                                  "(100, Null, Null, 12345)");
                  }),
                  3201);
    }
    checkWrittenFile(path, "relationship_ddl_oracle");
    if (corvane::test::haveCommand("mdb-export")) {
        std::string out;
        corvane::test::runCommand("mdb-export '" + path + "' MSysRelationships", out);
        EXPECT_NE(
            out.find("\"Liaison\xC3\xA9\",4096,1,0,\"Table1\",\"otherfk3\",\"Table2\",\"id\""),
            std::string::npos)
            << out;
    }
}
