#include "engine/JetMatchSource.h"

#include "TestPaths.h"
#include "core/DbError.h"
#include "engine/FormHash.h"
#include "engine/KeyJoin.h"
#include "engine/PackedForm.h"
#include "engine/ValueEquality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::engine {
namespace {

using jet::JetDatabase;
using jet::TableLayout;

// What one pass over a table gave: the summaries in order, each record's values as the source
// shows them after the summary, and the error that ended the pass, if any.
struct Pass {
    std::vector<MatchSummary> summaries;
    std::vector<std::vector<Value>> records;
    std::optional<int> error;
};

// Every column compared, the first one the key, the last Yes/No column the change field.
struct Columns {
    int key = 0;
    std::vector<int> compared;
    int change = -1;
};

Columns columnsOf(const TableLayout& t) {
    Columns c;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        c.compared.push_back(static_cast<int>(i));
        if (t.columns[i].type == dbBoolean) {
            c.change = static_cast<int>(i);
        }
    }
    return c;
}

// `plain`: the summaries the interface makes from next(), key(), value() and change().
// `pauseEvery`: calls pause() after so many records, as the matcher does before a progress
// report.
Pass runPass(const std::shared_ptr<JetDatabase>& db, const std::shared_ptr<const TableLayout>& t,
             bool plain, unsigned threads, std::size_t stretchPages, int pauseEvery = 0) {
    Columns c = columnsOf(*t);
    JetMatchSource src(db, t, c.key, c.compared, c.change, threads, stretchPages);
    KeyJoin join;
    Pass p;
    MatchSummary s;
    try {
        for (;;) {
            bool more = plain ? src.MatchSource::nextSummary(join, c.compared.size(), s)
                              : src.nextSummary(join, c.compared.size(), s);
            if (!more) {
                break;
            }
            p.summaries.push_back(s);
            std::vector<Value> values{src.key(), src.change()};
            for (std::size_t i = 0; i < c.compared.size(); ++i) {
                values.push_back(src.value(i));
            }
            p.records.push_back(std::move(values));
            if (pauseEvery > 0 && p.summaries.size() % static_cast<std::size_t>(pauseEvery) == 0) {
                src.pause();
            }
        }
    } catch (const DbError& e) {
        p.error = e.number();
    }
    return p;
}

void expectSamePass(const Pass& want, const Pass& got) {
    EXPECT_EQ(want.error, got.error);
    ASSERT_EQ(want.summaries.size(), got.summaries.size());
    for (std::size_t i = 0; i < want.summaries.size(); ++i) {
        const MatchSummary& a = want.summaries[i];
        const MatchSummary& b = got.summaries[i];
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(a.row, b.row);
        EXPECT_EQ(a.nullKey, b.nullKey);
        EXPECT_EQ(a.emptyKey, b.emptyKey);
        EXPECT_EQ(a.changeFlag, b.changeFlag);
        EXPECT_EQ(a.coarse, b.coarse);
        EXPECT_EQ(a.digest, b.digest);
        EXPECT_EQ(a.form, b.form);
        // A hash and packed word given with the form are those the matcher would work out.
        if (b.hasFormHash) {
            EXPECT_EQ(b.formHash, FormHash::of(b.form));
            EXPECT_EQ(b.packedForm,
                      b.form[0] == KeyJoin::kNumber ? 0 : PackedForm::pack(b.form).value_or(0));
        }
        EXPECT_EQ(b.hasFormHash, !b.nullKey);
        EXPECT_EQ(want.records[i], got.records[i]);
    }
}

// Calls `f` for every user table of every fixture, naming the table in failures; returns how
// many tables there were.
std::size_t
forEachFixtureTable(const std::function<void(const std::shared_ptr<JetDatabase>&,
                                             const std::shared_ptr<const TableLayout>&)>& f) {
    std::size_t tables = 0;
    for (const auto& file : corvane::test::allFixtureFiles()) {
        auto db = JetDatabase::open(file.string());
        for (const auto& e : db->tables()) {
            if (e.type != 1) {
                continue;
            }
            SCOPED_TRACE(file.filename().string() + " " + e.name);
            f(db, db->tableDef(e));
            ++tables;
        }
    }
    return tables;
}

// The summaries made straight from the stored bytes, in one thread or several, equal those
// made from the decoded values, for every table of every fixture: all column types, Memo and
// OLE values of every storage kind, moved rows, deleted rows and columns, Jet 3 code pages.
TEST(JetMatchSource, SummariesFromStoredBytesEqualThoseFromValues) {
    struct Way {
        unsigned threads;
        std::size_t stretchPages;
        int pauseEvery;
    };
    const Way ways[] = {{1, 32, 0}, {1, 1, 0}, {3, 1, 0}, {4, 2, 5}, {2, 1, 1}};
    std::size_t tables = forEachFixtureTable([&](const auto& db, const auto& t) {
        Pass want = runPass(db, t, true, 1, 32);
        for (const Way& w : ways) {
            SCOPED_TRACE("threads " + std::to_string(w.threads) + ", stretch " +
                         std::to_string(w.stretchPages));
            expectSamePass(want, runPass(db, t, false, w.threads, w.stretchPages, w.pauseEvery));
        }
    });
    EXPECT_GT(tables, 50u);
}

// A pass stopped early (the matcher refused, or an error) leaves no thread behind, and a
// record read again by its row id is the record the pass showed.
TEST(JetMatchSource, StopsEarlyAndReadsRecordsAgainByRowId) {
    auto db = JetDatabase::open(
        (corvane::test::fixturesDir() / "generated" / "compare-basic.mdb").string());
    auto t = db->findTable("CustomersNew");
    ASSERT_NE(t, nullptr);
    Columns c = columnsOf(*t);
    KeyJoin join;
    std::vector<MatchSummary> seen;
    {
        JetMatchSource src(db, t, c.key, c.compared, c.change, 4, 1);
        MatchSummary s;
        for (int i = 0; i < 40 && src.nextSummary(join, c.compared.size(), s); ++i) {
            seen.push_back(s);
        }
    }
    ASSERT_EQ(seen.size(), 40u);
    JetMatchSource again(db, t, c.key, c.compared, c.change, 1);
    Pass whole = runPass(db, t, true, 1, 32);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        MatchRecord r;
        again.fetch(seen[i].row, r);
        EXPECT_EQ(r.key, whole.records[i][0]);
        EXPECT_EQ(r.change, whole.records[i][1]);
        EXPECT_EQ(r.values,
                  std::vector<Value>(whole.records[i].begin() + 2, whole.records[i].end()));
    }
    EXPECT_THROW(again.nextSummary(join, c.compared.size() + 1, seen[0]), DbError);
}

// Records read again in batches, in any order and in several threads, are those the pass
// showed, whole or by their keys alone; a row id that names no record gives an error.
TEST(JetMatchSource, ReadsBatchesOfRecordsAgain) {
    std::size_t read = 0;
    forEachFixtureTable([&](const auto& db, const auto& t) {
        Pass whole = runPass(db, t, true, 1, 32);
        if (whole.error || whole.summaries.empty()) {
            return;
        }
        Columns c = columnsOf(*t);
        std::vector<RowId> ids;
        for (auto it = whole.summaries.rbegin(); it != whole.summaries.rend(); ++it) {
            ids.push_back(it->row);
        }
        for (unsigned threads : {1u, 4u}) {
            JetMatchSource src(db, t, c.key, c.compared, c.change, threads);
            for (bool keyOnly : {false, true}) {
                std::vector<MatchRecord> got(ids.size());
                src.fetchMany(ids, keyOnly, got);
                for (std::size_t i = 0; i < ids.size(); ++i) {
                    const auto& want = whole.records[ids.size() - 1 - i];
                    ASSERT_EQ(got[i].key, want[0]) << "record " << i;
                    if (!keyOnly) {
                        EXPECT_EQ(got[i].change, want[1]);
                        EXPECT_EQ(got[i].values, std::vector<Value>(want.begin() + 2, want.end()));
                    }
                }
            }
            ids.push_back(jet::RowId{jet::RowId::fromHandle(ids[0]).page, 4000}.handle());
            std::vector<MatchRecord> got(ids.size());
            EXPECT_THROW(src.fetchMany(ids, false, got), DbError);
            ids.pop_back();
        }
        read += ids.size();
    });
    EXPECT_GT(read, 10000u);
}

// Pairs of records read again and compared from their stored bytes give the first differing
// field that comparing their decoded values gives, and the keys and change value as read, in
// one thread and in several: for every fixture table, each record against itself, its
// neighbour and the record at the other end over all fields in order; and on the first records,
// each field against every field of the table (so that values of different types meet).
TEST(JetMatchSource, ComparesPairsAsTheirValuesCompare) {
    std::size_t differing = 0;
    std::size_t same = 0;
    forEachFixtureTable([&](const auto& db, const auto& t) {
        Pass whole = runPass(db, t, true, 1, 32);
        if (whole.error || whole.summaries.empty()) {
            return;
        }
        const Columns c = columnsOf(*t);
        const std::size_t n = whole.summaries.size();
        // Record r's value of column x, as the pass decoded it.
        auto valueOf = [&](std::size_t r, int x) -> const Value& {
            return whole.records[r][2 + static_cast<std::size_t>(x)];
        };
        auto check = [&](const std::vector<int>& fields1, const std::vector<int>& fields2,
                         const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
            std::vector<RowId> ids1;
            std::vector<RowId> ids2;
            for (const auto& [r1, r2] : pairs) {
                ids1.push_back(whole.summaries[r1].row);
                ids2.push_back(whole.summaries[r2].row);
            }
            for (unsigned threads : {1u, 4u}) {
                JetMatchSource src1(db, t, c.key, fields1, c.change, threads);
                JetMatchSource src2(db, t, c.key, fields2, c.change, threads);
                std::vector<std::size_t> differs(pairs.size());
                std::vector<MatchRecord> out1(pairs.size());
                std::vector<MatchRecord> out2(pairs.size());
                src1.comparePairs(src2, ids1, ids2, fields1.size(), differs, out1, out2);
                for (std::size_t k = 0; k < pairs.size(); ++k) {
                    const auto [r1, r2] = pairs[k];
                    std::size_t want = 0;
                    while (want < fields1.size() &&
                           ValueEquality::equal(valueOf(r1, fields1[want]),
                                                valueOf(r2, fields2[want]))) {
                        ++want;
                    }
                    ASSERT_EQ(differs[k], want)
                        << "records " << r1 << " and " << r2 << ", " << threads
                        << " threads, first field " << fields1[0] << " against " << fields2[0];
                    if (want < fields1.size()) {
                        EXPECT_EQ(out1[k].key, whole.records[r1][0]);
                        EXPECT_EQ(out1[k].change, whole.records[r1][1]);
                        EXPECT_EQ(out2[k].key, whole.records[r2][0]);
                        ++differing;
                    } else {
                        ++same;
                    }
                }
            }
        };
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j : {i, (i + 1) % n, n - 1 - i}) {
                pairs.emplace_back(i, j);
            }
        }
        check(c.compared, c.compared, pairs);
        pairs.clear();
        for (std::size_t i = 0; i < std::min<std::size_t>(n, 16); ++i) {
            pairs.emplace_back(i, i);
            pairs.emplace_back(i, (i + 1) % n);
        }
        for (int x : c.compared) {
            for (int y : c.compared) {
                check({x}, {y}, pairs);
            }
        }
    });
    EXPECT_GT(differing, 1000u);
    EXPECT_GT(same, 1000u);
}

// Digests of the stored values: the same in one thread or several, never coarse, and records
// with equal digests of a field have equal values in it; tables store alike only when their
// compared fields are of the same types one by one.
TEST(JetMatchSource, DigestsOfStoredValuesAreEqualOnlyForEqualValues) {
    std::size_t sharing = 0;
    forEachFixtureTable([&](const auto& db, const auto& t) {
        Pass whole = runPass(db, t, true, 1, 32);
        if (whole.error || whole.summaries.empty()) {
            return;
        }
        const Columns c = columnsOf(*t);
        auto digests = [&](const std::vector<int>& fields, unsigned threads) {
            JetMatchSource src(db, t, c.key, fields, c.change, threads, 1);
            src.digestStoredValues(true);
            KeyJoin join;
            MatchSummary s;
            std::vector<std::uint64_t> out;
            while (src.nextSummary(join, fields.size(), s)) {
                EXPECT_FALSE(s.coarse);
                out.push_back(s.digest);
            }
            return out;
        };
        EXPECT_EQ(digests(c.compared, 1), digests(c.compared, 3));
        for (int x : c.compared) {
            const std::vector<std::uint64_t> d = digests({x}, 1);
            ASSERT_EQ(d.size(), whole.records.size());
            std::map<std::uint64_t, std::size_t> firstWith;
            for (std::size_t i = 0; i < d.size(); ++i) {
                const auto [at, inserted] = firstWith.try_emplace(d[i], i);
                if (!inserted) {
                    const std::size_t v = 2 + static_cast<std::size_t>(x);
                    ASSERT_TRUE(
                        ValueEquality::equal(whole.records[at->second][v], whole.records[i][v]))
                        << "field " << x << ", records " << at->second << " and " << i;
                    ++sharing;
                }
            }
        }
        JetMatchSource all(db, t, c.key, c.compared, c.change, 1);
        EXPECT_TRUE(all.storesLike(JetMatchSource(db, t, c.key, c.compared, c.change, 1)));
        for (int x : c.compared) {
            for (int y : c.compared) {
                if (t->columns[static_cast<std::size_t>(x)].type !=
                    t->columns[static_cast<std::size_t>(y)].type) {
                    JetMatchSource one(db, t, c.key, {x}, c.change, 1);
                    EXPECT_FALSE(one.storesLike(JetMatchSource(db, t, c.key, {y}, c.change, 1)));
                }
            }
        }
    });
    EXPECT_GT(sharing, 1000u);
}

// Pairs whose lists differ in length, or more compared fields than were given, are refused.
// A whole-number key (Byte, Integer, Long) comes back from its join form's word with the value
// and type a pass reads, for every such column of every fixture table taken as the key; keys of
// other types are read again.
TEST(JetMatchSource, GivesWholeNumberKeysBackFromTheirForms) {
    std::size_t restored = 0;
    forEachFixtureTable([&](const auto& db, const auto& t) {
        for (std::size_t k = 0; k < t->columns.size(); ++k) {
            const std::uint8_t type = t->columns[k].type;
            JetMatchSource src(db, t, static_cast<int>(k), {}, -1, 2, 1);
            const bool whole = type == dbByte || type == dbInteger || type == dbLong;
            ASSERT_EQ(src.restoresNumberKeys(), whole) << t->columns[k].name;
            if (!whole) {
                continue;
            }
            KeyJoin join;
            MatchSummary s;
            try {
                while (src.nextSummary(join, 0, s)) {
                    if (s.nullKey) {
                        continue;
                    }
                    ASSERT_EQ(s.form[0], KeyJoin::kNumber);
                    ASSERT_EQ(src.numberKey(FormHash::numberBits(s.form)), src.key())
                        << t->columns[k].name;
                    ++restored;
                }
            } catch (const DbError&) {
                // A damaged table: what was read before counts.
            }
        }
    });
    EXPECT_GT(restored, 1000u);
}

TEST(JetMatchSource, RefusesPairsItCannotCompare) {
    auto db = JetDatabase::open(
        (corvane::test::fixturesDir() / "generated" / "compare-basic.mdb").string());
    auto t = db->findTable("CustomersNew");
    ASSERT_NE(t, nullptr);
    const Columns c = columnsOf(*t);
    JetMatchSource src1(db, t, c.key, c.compared, c.change, 1);
    JetMatchSource src2(db, t, c.key, c.compared, c.change, 1);
    Pass whole = runPass(db, t, true, 1, 32);
    ASSERT_FALSE(whole.summaries.empty());
    const std::vector<RowId> one{whole.summaries[0].row};
    const std::vector<RowId> two{whole.summaries[0].row, whole.summaries[0].row};
    std::vector<std::size_t> differs(2);
    std::vector<MatchRecord> out1(2);
    std::vector<MatchRecord> out2(2);
    EXPECT_THROW(src1.comparePairs(src2, one, two, c.compared.size(), differs, out1, out2),
                 std::invalid_argument);
    EXPECT_THROW(src1.comparePairs(src2, one, one, c.compared.size() + 1, differs, out1, out2),
                 DbError);
    const std::vector<RowId> gone{
        jet::RowId{jet::RowId::fromHandle(whole.summaries[0].row).page, 4000}.handle()};
    EXPECT_THROW(src1.comparePairs(src2, one, gone, c.compared.size(), differs, out1, out2),
                 DbError);
}

} // namespace
} // namespace corvane::engine
