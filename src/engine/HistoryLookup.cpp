#include "engine/HistoryLookup.h"

#include "db/Database.h"
#include "core/DateSerial.h"
#include "db/sql/Parameters.h"

#include <cmath>
#include <cstdio>

namespace corvane::engine {

namespace {

// Splits "a<sep>b<sep>c" into three runs of digits; false for anything else.
bool threeNumbers(const std::string& s, char sep, long out[3], int digits[3]) {
    int part = 0;
    std::size_t i = 0;
    while (part < 3) {
        long v = 0;
        int n = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 5) {
            v = v * 10 + (s[i] - '0');
            ++n;
            ++i;
        }
        if (n == 0 || n >= 5) {
            return false;
        }
        out[part] = v;
        digits[part] = n;
        ++part;
        if (part < 3) {
            if (i >= s.size() || s[i] != sep) {
                return false;
            }
            ++i;
        }
    }
    return i == s.size();
}

std::optional<std::string> textOrNull(const Value& v) {
    if (v.isNull()) {
        return std::nullopt;
    }
    return v.isText() ? v.asText() : v.debugString();
}

} // namespace

std::optional<double> HistoryLookup::parseDate(const std::string& raw) {
    std::size_t b = raw.find_first_not_of(" \t");
    std::size_t e = raw.find_last_not_of(" \t");
    if (b == std::string::npos) {
        return std::nullopt;
    }
    std::string s = raw.substr(b, e - b + 1);
    long n[3];
    int digits[3];
    long y = 0;
    long m = 0;
    long d = 0;
    if (threeNumbers(s, '-', n, digits) && digits[0] == 4) {
        y = n[0];
        m = n[1];
        d = n[2];
    } else if (threeNumbers(s, '/', n, digits) && (digits[2] == 4 || digits[2] <= 2)) {
        m = n[0];
        d = n[1];
        y = n[2];
        if (digits[2] <= 2) {
            y += y < 30 ? 2000 : 1900;
        }
    } else {
        return std::nullopt;
    }
    if (y < 100 || y > 9999 ||
        !DateSerial::isDate(y, static_cast<int>(m), static_cast<int>(d))) {
        return std::nullopt;
    }
    return static_cast<double>(
        DateSerial::dayNumber(y, static_cast<int>(m), static_cast<int>(d)));
}

std::string HistoryLookup::isoDate(double day) {
    const DateSerial::Civil c =
        DateSerial::civil(static_cast<std::int64_t>(std::floor(day)));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(c.year), c.month,
                  c.day);
    return buf;
}

std::optional<HistoryLookup::Selection>
HistoryLookup::lookup(const std::string& path, const std::string& text, CompareReporter& reporter) {
    auto db = db::Database::open(path);
    return lookup(*db, text, reporter);
}

std::optional<HistoryLookup::Selection>
HistoryLookup::lookup(db::Database& db, const std::string& text, CompareReporter& reporter) {
    std::optional<double> day = parseDate(text);
    if (!day) {
        reporter.message({"\"" + text + "\" is not a date. Enter the date of the history as " +
                              "month/day/year, for example 3/14/2024.",
                          "Corvane", CompareReporter::Icon::Information});
        return std::nullopt;
    }
    auto rowsOf = [](db::Recordset rs) {
        std::vector<Row> rows;
        for (; !rs.eof(); rs.moveNext()) {
            Row row;
            row.key = textOrNull(rs.value("KeyValue"));
            row.field = textOrNull(rs.value("FieldName"));
            const Value& date = rs.value("hDate");
            if (date.isNumeric()) {
                row.date = date.asDouble();
            }
            rows.push_back(std::move(row));
        }
        return rows;
    };
    Selection s;
    s.day = *day;
    // The date goes to the engine as a parameter of date type, never as query text.
    db::Recordset chosen = db.openRecordset(
        kSelection, sql::Parameters().set("d", Value::date(*day)), db::RecordsetType::Snapshot);
    if (!chosen.eof()) {
        s.matched = true;
        s.rows = rowsOf(std::move(chosen));
        return s;
    }
    chosen.close();
    reporter.message({"No matching records found. Displaying all records.", "Corvane"});
    s.rows = rowsOf(db.openRecordset("tHistory", db::RecordsetType::Snapshot));
    return s;
}

} // namespace corvane::engine
