#include "engine/RecordDetails.h"

#include "core/DbError.h"
#include "core/FieldType.h"
#include "core/GuidText.h"
#include "db/Database.h"
#include "db/Recordset.h"
#include "db/jet/index/IndexSeek.h"
#include "engine/CompareDatabase.h"
#include "engine/JetMatchSource.h"
#include "engine/KeyJoin.h"
#include "engine/KeyPicker.h"
#include "engine/KeyText.h"
#include "engine/RunChecks.h"
#include "engine/ValueEquality.h"
#include "engine/WorkTables.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace corvane::engine {

namespace {

using Table = std::shared_ptr<const jet::TableLayout>;

std::optional<std::string> textOf(const Value& v) {
    return v.isText() ? std::optional(v.asText()) : std::nullopt;
}

std::optional<std::int64_t> wholeNumber(const std::string& s) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return n;
}

// A plain decimal with at most four digits after the point, in ten-thousandths.
std::optional<std::int64_t> currencyOf(const std::string& s) {
    std::size_t point = s.find('.');
    std::string whole = s.substr(0, point);
    std::string frac = point == std::string::npos ? "" : s.substr(point + 1);
    if (frac.size() > 4 || frac.find_first_not_of("0123456789") != std::string::npos ||
        whole.empty() || whole == "-") {
        return std::nullopt;
    }
    bool negative = whole.front() == '-';
    auto units = wholeNumber(negative ? whole.substr(1) : whole);
    frac.append(4 - frac.size(), '0');
    auto part = wholeNumber(frac);
    if (!units || !part || *units > std::numeric_limits<std::int64_t>::max() / 10000 - 1) {
        return std::nullopt;
    }
    std::int64_t scaled = *units * 10000 + *part;
    return negative ? -scaled : scaled;
}

// The value of a column's type whose key text is `text`, where the text gives it back exactly;
// none for the types whose text is rounded (Single, Double, Date/Time) and for texts of no value.
std::optional<Value> valueOfKeyText(const std::string& text, std::uint8_t type) {
    switch (type) {
    case dbBoolean:
        if (text == "True" || text == "False") {
            return Value::boolean(text == "True");
        }
        return std::nullopt;
    case dbByte:
    case dbInteger:
    case dbLong: {
        auto n = wholeNumber(text);
        if (!n) {
            return std::nullopt;
        }
        if (type == dbByte && *n >= 0 && *n <= 255) {
            return Value::byte(static_cast<std::uint8_t>(*n));
        }
        if (type == dbInteger && *n >= -32768 && *n <= 32767) {
            return Value::integer(static_cast<std::int16_t>(*n));
        }
        if (type == dbLong && *n >= std::numeric_limits<std::int32_t>::min() &&
            *n <= std::numeric_limits<std::int32_t>::max()) {
            return Value::longInt(static_cast<std::int32_t>(*n));
        }
        return std::nullopt;
    }
    case dbCurrency: {
        auto scaled = currencyOf(text);
        return scaled ? std::optional(Value::currency(*scaled)) : std::nullopt;
    }
    case dbDecimal: {
        // A decimal pairs by its correctly rounded double, which its text gives back.
        char* end = nullptr;
        double d = std::strtod(text.c_str(), &end);
        return end == text.c_str() + text.size() && !text.empty() ? std::optional(Value::real(d))
                                                                  : std::nullopt;
    }
    case dbText:
    case dbMemo:
        return Value::text(text);
    case dbGUID: {
        auto g = GuidText::parse(text);
        return g ? std::optional(Value::guid(*g)) : std::nullopt;
    }
    case dbBinary: {
        if (text.size() % 2 != 0) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < text.size(); i += 2) {
            unsigned b = 0;
            auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, b, 16);
            if (ec != std::errc() || end != text.data() + i + 2) {
                return std::nullopt;
            }
            bytes.push_back(static_cast<std::uint8_t>(b));
        }
        return Value::binary(std::move(bytes));
    }
    default:
        return std::nullopt;
    }
}

// A record wanted by its key: by the text its key is listed as, or by pairing with a key value.
struct Want {
    std::string text;           // the key text to equal (by text)
    std::optional<Value> join;  // the key to pair with (by join)
    std::optional<Value> probe; // a value of the column's type to seek or pick by
};

} // namespace

std::vector<DetailField> RecordDetail::differences() const {
    std::vector<DetailField> out;
    for (const auto& f : fields) {
        if (f.differs) {
            out.push_back(f);
        }
    }
    return out;
}

struct RecordDetails::Impl {
    std::shared_ptr<db::Database> database;
    CompareDatabase bulk;
    std::shared_ptr<jet::JetDatabase> jet;
    RunSetup setup;
    RunPlan plan;
    std::vector<std::string> compared;
    Table table1;
    Table table2;
    KeyJoin join;

    bool listsRead = false;
    std::vector<std::pair<std::string, std::string>> changes; // key, first differing field
    std::unordered_map<std::string, std::string> firstField;
    std::vector<std::string> added;
    std::vector<std::string> deleted;
    std::unordered_set<std::string> addedSet;
    std::unordered_set<std::string> deletedSet;

    explicit Impl(std::shared_ptr<db::Database> db)
        : database(db), bulk(std::move(db)), jet(bulk.jet()) {}

    void readSetUp();
    void readLists();
    bool listed(const std::string& key, ResultList list);

    // The records of the wanted keys, each with its key and the fields at `columns`.
    std::vector<std::optional<MatchRecord>> locate(const Table& table, int keyPos,
                                                   const std::vector<int>& columns,
                                                   const std::vector<Want>& wants);
    bool matches(const Want& w, const Value& key) const {
        if (w.join) {
            return join.pairs(*w.join, key);
        }
        auto text = KeyText::of(key);
        return text && *text == w.text;
    }
    std::vector<Want> byText(const std::vector<std::string>& keys, const Table& table,
                             int keyPos) const {
        std::vector<Want> wants;
        const std::uint8_t type = table->columns.at(static_cast<std::size_t>(keyPos)).type;
        for (const auto& k : keys) {
            wants.push_back({k, std::nullopt, valueOfKeyText(k, type)});
        }
        return wants;
    }
};

void RecordDetails::Impl::readSetUp() {
    {
        db::Recordset ctrl =
            database->openRecordset(WorkTables::kCtrl, db::RecordsetType::Snapshot);
        if (ctrl.eof()) {
            throw DbError(err::NoCurrentRecord,
                          "No comparison has been set up in this database: tCtrl is empty.");
        }
        setup.table1 = textOf(ctrl.value("Table1Name")).value_or("");
        setup.table2 = textOf(ctrl.value("Table2Name")).value_or("");
        setup.keyField = textOf(ctrl.value("KeyField")).value_or("");
        setup.changeField = textOf(ctrl.value("ChgField")).value_or("");
    }
    table1 = bulk.findExact(setup.table1);
    table2 = bulk.findExact(setup.table2);
    for (auto [t, name, which] :
         {std::tuple{&table1, &setup.table1, "1 ("}, std::tuple{&table2, &setup.table2, "2 ("}}) {
        if (!*t) {
            throw DbError(err::TableNotFound,
                          "Table " + std::string(which) + *name + ") not defined in database.");
        }
    }
    setup.fields1 = bulk.fields(*table1);
    setup.fields2 = bulk.fields(*table2);
    db::Recordset marked = database->openRecordset("SELECT * FROM tField WHERE Compare= -1;",
                                                   db::RecordsetType::Snapshot);
    for (; !marked.eof(); marked.moveNext()) {
        setup.marked.push_back(textOf(marked.value("Field1")));
    }
    plan = RunChecks::check(setup);
    if (!plan.ok()) {
        std::string text;
        for (const auto& p : plan.problems) {
            text += (text.empty() ? "" : "\n") + p;
        }
        throw DbError(err::ItemNotFound, text);
    }
    for (const auto& c : plan.compared) {
        compared.push_back(c.name);
    }
    const auto& header = jet->header();
    join = KeyJoin(KeyJoin::forSortOrder(jet->jet4(), header.sortOrder, header.sortVersion));
}

void RecordDetails::Impl::readLists() {
    if (listsRead) {
        return;
    }
    db::Recordset fields =
        database->openRecordset(WorkTables::kChangeField, db::RecordsetType::Snapshot);
    for (; !fields.eof(); fields.moveNext()) {
        auto key = textOf(fields.value("KeyValue"));
        if (key) {
            std::string field = textOf(fields.value("FieldName")).value_or("");
            firstField.emplace(*key, field);
            changes.emplace_back(*key, field);
        }
    }
    db::Recordset keys =
        database->openRecordset(WorkTables::kAddDelete, db::RecordsetType::Snapshot);
    for (; !keys.eof(); keys.moveNext()) {
        auto key = textOf(keys.value("KeyValue"));
        const Value& d = keys.value("Deleted");
        if (key) {
            (d.type() == ValueType::Boolean && d.asBool() ? deleted : added).push_back(*key);
        }
    }
    addedSet.insert(added.begin(), added.end());
    deletedSet.insert(deleted.begin(), deleted.end());
    listsRead = true;
}

bool RecordDetails::Impl::listed(const std::string& key, ResultList list) {
    readLists();
    switch (list) {
    case ResultList::Changed:
        return firstField.count(key) > 0;
    case ResultList::Added:
        return addedSet.count(key) > 0;
    case ResultList::Deleted:
        return deletedSet.count(key) > 0;
    }
    return false;
}

std::vector<std::optional<MatchRecord>>
RecordDetails::Impl::locate(const Table& table, int keyPos, const std::vector<int>& columns,
                            const std::vector<Want>& wants) {
    std::vector<std::optional<MatchRecord>> out(wants.size());
    std::vector<std::size_t> rest;
    auto index = jet::IndexSeek::onColumn(*table, keyPos);
    if (index && wants.size() <= kSeekLimit) {
        // Each key through the index; the rows it leads to are read and their keys checked.
        std::vector<RowId> ids;
        std::vector<std::size_t> wantOf;
        for (std::size_t i = 0; i < wants.size(); ++i) {
            const auto& probe = wants[i].join ? wants[i].join : wants[i].probe;
            auto rows = probe ? jet::IndexSeek::find(*jet, *table, *index, *probe) : std::nullopt;
            for (const auto& r : rows.value_or(std::vector<jet::RowId>{})) {
                ids.push_back(r.stored());
                wantOf.push_back(i);
            }
        }
        if (!ids.empty()) {
            std::vector<MatchRecord> records(ids.size());
            JetMatchSource(jet, table, keyPos, columns, -1).fetchMany(ids, false, records);
            for (std::size_t k = 0; k < ids.size(); ++k) {
                std::size_t i = wantOf[k];
                if (!out[i] && matches(wants[i], records[k].key)) {
                    out[i] = std::move(records[k]);
                }
            }
        }
        // A key the index does not lead to is looked for in the rows too: an index kept by
        // another program may sort a value otherwise than its key here says.
        for (std::size_t i = 0; i < wants.size(); ++i) {
            if (!out[i]) {
                rest.push_back(i);
            }
        }
    } else {
        rest.resize(wants.size());
        std::iota(rest.begin(), rest.end(), std::size_t{0});
    }
    if (rest.empty()) {
        return out;
    }

    // One pass picks every row whose key pairs with a wanted one (or, for keys whose text is
    // rounded, whose key text is the wanted one), with its fields; the keys are checked here.
    bool byForm = true;
    for (std::size_t i : rest) {
        byForm = byForm && (wants[i].join || wants[i].probe);
    }
    std::unordered_map<std::string, std::size_t> wanted;
    std::string form;
    for (std::size_t i : rest) {
        if (!byForm) {
            wanted.emplace(wants[i].text, i);
        } else if (join.form(wants[i].join ? *wants[i].join : *wants[i].probe, form)) {
            wanted.emplace(form, i);
        }
    }
    if (wanted.empty()) {
        return out;
    }
    auto picked =
        KeyPicker::pick(*jet, *table, keyPos, columns,
                        byForm ? KeyPicker::By::JoinForm : KeyPicker::By::KeyText, join, wanted);
    for (auto& p : picked) {
        if (out[p.want] || !matches(wants[p.want], p.values.front())) {
            continue;
        }
        MatchRecord r;
        r.key = std::move(p.values.front());
        std::move(p.values.begin() + 1, p.values.end(), std::back_inserter(r.values));
        out[p.want] = std::move(r);
    }
    return out;
}

RecordDetails::RecordDetails(std::shared_ptr<db::Database> database)
    : impl_(std::make_unique<Impl>(std::move(database))) {
    impl_->readSetUp();
}

RecordDetails::~RecordDetails() = default;

const std::string& RecordDetails::table1() const {
    return impl_->setup.table1;
}
const std::string& RecordDetails::table2() const {
    return impl_->setup.table2;
}
const std::string& RecordDetails::keyField() const {
    return impl_->setup.keyField;
}
const std::vector<std::string>& RecordDetails::comparedFields() const {
    return impl_->compared;
}

std::optional<ResultList> RecordDetails::listOf(const std::string& key) {
    for (ResultList list : {ResultList::Changed, ResultList::Added, ResultList::Deleted}) {
        if (impl_->listed(key, list)) {
            return list;
        }
    }
    return std::nullopt;
}

RecordDetail RecordDetails::of(const std::string& key, ResultList list) {
    return of(std::vector<std::string>{key}, list).front();
}

std::vector<RecordDetail> RecordDetails::changed(Fields fields) {
    impl_->readLists();
    std::vector<std::string> keys;
    keys.reserve(impl_->changes.size());
    for (const auto& c : impl_->changes) {
        keys.push_back(c.first);
    }
    return of(keys, ResultList::Changed, fields);
}

std::vector<RecordDetail> RecordDetails::of(const std::vector<std::string>& keys, ResultList list,
                                            Fields which) {
    Impl& d = *impl_;
    std::vector<RecordDetail> out(keys.size());
    std::vector<std::string> wanted;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        out[i].key = keys[i];
        out[i].list = list;
        if (d.listed(keys[i], list)) {
            wanted.push_back(keys[i]);
            at.push_back(i);
        }
    }
    if (wanted.empty()) {
        return out;
    }

    if (list != ResultList::Changed) {
        const bool added = list == ResultList::Added;
        const Table& table = added ? d.table1 : d.table2;
        const int keyPos = added ? d.plan.key1 : d.plan.key2;
        std::vector<int> all(table->columns.size());
        std::iota(all.begin(), all.end(), 0);
        auto records = d.locate(table, keyPos, all, d.byText(wanted, table, keyPos));
        for (std::size_t k = 0; k < wanted.size(); ++k) {
            RecordDetail& r = out[at[k]];
            r.found = records[k].has_value();
            if (!r.found) {
                continue;
            }
            for (std::size_t c = 0; c < all.size(); ++c) {
                DetailField f{table->columns[c].name, {}, {}, false};
                (added ? f.table1 : f.table2) = records[k]->values[c];
                r.fields.push_back(std::move(f));
            }
        }
        return out;
    }

    std::vector<int> compared1;
    std::vector<int> compared2;
    for (const auto& c : d.plan.compared) {
        compared1.push_back(c.position1);
        compared2.push_back(c.position2);
    }
    auto records1 =
        d.locate(d.table1, d.plan.key1, compared1, d.byText(wanted, d.table1, d.plan.key1));
    // Table 2's record is the one whose key pairs with Table 1's, as the run paired them.
    std::vector<Want> wants2;
    std::vector<std::size_t> of2;
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        if (records1[k]) {
            wants2.push_back({wanted[k], records1[k]->key, std::nullopt});
            of2.push_back(k);
        }
    }
    auto records2 = d.locate(d.table2, d.plan.key2, compared2, wants2);
    for (std::size_t j = 0; j < wants2.size(); ++j) {
        const std::size_t k = of2[j];
        RecordDetail& r = out[at[k]];
        r.firstField = d.firstField[wanted[k]];
        r.found = records2[j].has_value();
        if (!r.found) {
            continue;
        }
        for (std::size_t c = 0; c < d.compared.size(); ++c) {
            Value& a = records1[k]->values[c];
            Value& b = records2[j]->values[c];
            const bool differs = !ValueEquality::equal(a, b);
            if (differs || which == Fields::All) {
                r.fields.push_back({d.compared[c], std::move(a), std::move(b), differs});
            }
        }
        records1[k].reset();
        records2[j].reset();
    }
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        out[at[k]].firstField = d.firstField[wanted[k]];
    }
    return out;
}

} // namespace corvane::engine
