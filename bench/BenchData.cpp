#include "BenchData.h"

#include <cstdio>

namespace corvane::bench {

namespace {

std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

const char* const kNames[] = {"Adams", "Baker", "Clark", "Davis", "Evans", "Frank", "Ghosh",
                              "Hill",  "Irwin", "Jones", "King",  "Lopez", "Moore", "Nagy",
                              "Owens", "Patel", "Quinn", "Reyes", "Smith", "Turner"};
const char* const kCities[] = {"Aberdeen", "Bergen",  "Cork",    "Dresden",   "Eindhoven",
                               "Florence", "Granada", "Hamburg", "Innsbruck", "Jena"};

} // namespace

const std::vector<std::string>& BenchData::columnNames() {
    static const std::vector<std::string> names = {"ID",     "Name",   "City",  "Balance", "Score",
                                                   "Joined", "Active", "Notes", "Code",    "Qty"};
    return names;
}

const std::vector<std::string>& BenchData::sqlTypes() {
    static const std::vector<std::string> types = {"INTEGER PRIMARY KEY",
                                                   "TEXT",
                                                   "TEXT",
                                                   "REAL",
                                                   "REAL",
                                                   "REAL",
                                                   "INTEGER",
                                                   "TEXT",
                                                   "TEXT",
                                                   "INTEGER"};
    return types;
}

const std::vector<int>& BenchData::typeCodes() {
    static const std::vector<int> codes = {4, 10, 10, 5, 7, 8, 1, 12, 10, 3};
    return codes;
}

BenchData::BenchData(long rows, std::uint64_t seed, Shape shape)
    : rows_(rows), seed_(seed), shape_(shape) {}

std::vector<std::string> BenchData::sqlTypesOfShape() const {
    std::vector<std::string> types = sqlTypes();
    if (shape_.textKey) {
        types[0] = "TEXT PRIMARY KEY";
    }
    return types;
}

std::vector<int> BenchData::typeCodesOfShape() const {
    std::vector<int> codes = typeCodes();
    if (shape_.textKey) {
        codes[0] = 10;
    }
    return codes;
}

Value BenchData::key(long id) const {
    if (shape_.textKey) {
        return Value::text("K" + std::to_string(id));
    }
    return Value::longInt(static_cast<std::int32_t>(id));
}

std::uint64_t BenchData::mix(long id, std::uint64_t salt) const {
    return splitmix(seed_ ^ splitmix(static_cast<std::uint64_t>(id) * 16 + salt));
}

BenchData::Fate BenchData::fate(long id) const {
    if (id > rows_) {
        return Fate::Added;
    }
    std::uint64_t r = mix(id, 0) % 1000;
    const auto deleted = static_cast<std::uint64_t>(shape_.deleted);
    const auto changed = deleted + static_cast<std::uint64_t>(shape_.changed);
    return r < deleted ? Fate::Deleted : r < changed ? Fate::Changed : Fate::Same;
}

bool BenchData::exists(long id, Side side) const {
    Fate f = fate(id);
    return side == Side::New ? f != Fate::Deleted : f != Fate::Added;
}

int BenchData::changedColumn(long id) const {
    return 1 + static_cast<int>(mix(id, 1) % 9);
}

std::vector<Value> BenchData::record(long id, Side side) const {
    std::uint64_t r = mix(id, 2);
    char buf[160];
    std::vector<Value> v;
    v.reserve(10);
    v.push_back(key(id));
    std::snprintf(buf, sizeof buf, "%s %ld", kNames[r % 20], id);
    v.push_back(Value::text(buf));
    v.push_back(Value::text(kCities[(r >> 8) % 10]));
    v.push_back(Value::currency(static_cast<std::int64_t>((r >> 12) % 100000000) - 20000000));
    v.push_back(Value::real(static_cast<double>((r >> 20) % 1000000) / 1000.0));
    v.push_back(Value::date(36526.0 + static_cast<double>((r >> 28) % 9000) +
                            static_cast<double>((r >> 40) % 86400) / 86400.0));
    v.push_back(Value::boolean(((r >> 50) & 1) != 0));
    std::snprintf(buf, sizeof buf, "Customer since %ld, account %016llx, no remarks yet.", id,
                  static_cast<unsigned long long>(r));
    v.push_back(Value::memo(buf));
    std::snprintf(buf, sizeof buf, "C%07ld", static_cast<long>((r >> 8) % 10000000));
    v.push_back(Value::text(buf));
    v.push_back(Value::integer(static_cast<std::int16_t>((r >> 33) % 30000)));

    if (side == Side::New && fate(id) == Fate::Changed) {
        int c = changedColumn(id);
        Value& x = v[static_cast<std::size_t>(c)];
        switch (c) {
        case 1:
            x = Value::text(x.asText() + "-jr");
            break;
        case 2:
            x = Value::text("Zagreb");
            break;
        case 3:
            x = Value::currency(x.asCurrencyScaled() + 1);
            break;
        case 4:
            x = Value::real(x.asDouble() + 0.5);
            break;
        case 5:
            x = Value::date(x.asDouble() + 1.0);
            break;
        case 6:
            x = Value::boolean(!x.asBool());
            break;
        case 7:
            x = Value::memo(x.asText() + "!");
            break;
        case 8:
            x = Value::text("X" + x.asText().substr(1));
            break;
        default:
            x = Value::integer(static_cast<std::int16_t>(x.asInt() + 1));
            break;
        }
    }
    return v;
}

long BenchData::expectedChanged() const {
    long n = 0;
    for (long id = 1; id <= rows_; ++id) {
        n += fate(id) == Fate::Changed ? 1 : 0;
    }
    return n;
}

long BenchData::expectedDeleted() const {
    long n = 0;
    for (long id = 1; id <= rows_; ++id) {
        n += fate(id) == Fate::Deleted ? 1 : 0;
    }
    return n;
}

} // namespace corvane::bench
