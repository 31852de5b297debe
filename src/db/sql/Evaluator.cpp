#include "db/sql/Evaluator.h"

#include "db/sql/SqlErrors.h"
#include "db/sql/TypeConversion.h"

#include <cmath>
#include <cstring>

namespace corvane::sql {

namespace {

bool isWhole(const Value& v) {
    switch (v.type()) {
    case ValueType::Boolean:
    case ValueType::Byte:
    case ValueType::Integer:
    case ValueType::Long:
        return true;
    default:
        return false;
    }
}

Value boolValue(std::optional<bool> b) {
    return b ? Value::boolean(*b) : Value();
}

int sign(double d) {
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

} // namespace

Evaluator::Evaluator(const Storage& collation, std::vector<Value> parameters)
    : collation_(collation), parameters_(std::move(parameters)) {}

std::optional<bool> Evaluator::truth(const Value& v) {
    if (v.isNull()) {
        return std::nullopt;
    }
    if (v.type() == ValueType::Boolean) {
        return v.asBool();
    }
    if (v.isNumeric()) {
        return v.asDouble() != 0;
    }
    if (v.isText()) {
        if (auto d = TypeConversion::parseNumber(v.asText())) {
            return *d != 0;
        }
    }
    throw SqlErrors::typeMismatch();
}

bool Evaluator::holds(const Expression& e, const Row& row) const {
    std::optional<bool> t = truth(evaluate(e, row));
    return t.value_or(false);
}

std::optional<int> Evaluator::compare(const Value& a, const Value& b) const {
    if (a.isNull() || b.isNull()) {
        return std::nullopt;
    }
    if (a.isText() && b.isText()) {
        int c = collation_.compareText(a.asText(), b.asText());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a.isNumeric() && b.isNumeric()) {
        if (isWhole(a) && isWhole(b)) {
            std::int64_t x = a.asInt(), y = b.asInt();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        if (a.type() == ValueType::Currency && b.type() == ValueType::Currency) {
            std::int64_t x = a.asCurrencyScaled(), y = b.asCurrencyScaled();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        return sign(a.asDouble() - b.asDouble());
    }
    // Text against a number: the text is read as the other side's kind, or the types clash.
    if (a.isText() != b.isText() && (a.isNumeric() || b.isNumeric())) {
        const Value& text = a.isText() ? a : b;
        const Value& num = a.isText() ? b : a;
        std::optional<double> d =
            num.type() == ValueType::Date ? TypeConversion::parseDate(text.asText()) : std::nullopt;
        if (!d) {
            d = TypeConversion::parseNumber(text.asText());
        }
        if (!d) {
            throw SqlErrors::typeMismatch();
        }
        int c = sign(*d - num.asDouble());
        return a.isText() ? c : -c;
    }
    if (a.type() == ValueType::Binary && b.type() == ValueType::Binary) {
        const auto& x = a.asBytes();
        const auto& y = b.asBytes();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.type() == ValueType::Guid || b.type() == ValueType::Guid) {
        Value x = TypeConversion::toType(a, dbGUID);
        Value y = TypeConversion::toType(b, dbGUID);
        int c = std::memcmp(x.asGuid().data(), y.asGuid().data(), 16);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    throw SqlErrors::typeMismatch();
}

const LikeMatcher& Evaluator::matcher(const Expression& e, const std::string& pattern) const {
    // A literal pattern is compiled once; any other is compiled for each row.
    bool constant = e.args[1]->kind == Expression::Kind::Literal ||
                    e.args[1]->kind == Expression::Kind::Parameter;
    auto it = likeCache_.find(&e);
    if (it == likeCache_.end() || !constant) {
        auto m = std::make_unique<LikeMatcher>(pattern, collation_);
        auto& slot = likeCache_[&e];
        slot = std::move(m);
        return *slot;
    }
    return *it->second;
}

Value Evaluator::evaluate(const Expression& e, const Row& row) const {
    using K = Expression::Kind;
    switch (e.kind) {
    case K::Literal:
        return e.value;
    case K::Column:
        return row.at(static_cast<std::size_t>(e.slot));
    case K::Parameter:
        return parameters_.at(static_cast<std::size_t>(e.parameter));
    case K::Unary: {
        Value v = evaluate(*e.args[0], row);
        if (e.op == Expression::Op::Not) {
            std::optional<bool> t = truth(v);
            return t ? Value::boolean(!*t) : Value();
        }
        if (v.isNull()) {
            return v;
        }
        return arithmetic(Expression::Op::Subtract, Value::longInt(0), v);
    }
    case K::Binary:
        return binary(e, row);
    case K::IsNull: {
        bool isNull = evaluate(*e.args[0], row).isNull();
        return Value::boolean(e.negated ? !isNull : isNull);
    }
    case K::Like: {
        Value v = evaluate(*e.args[0], row);
        Value p = evaluate(*e.args[1], row);
        if (v.isNull() || p.isNull()) {
            return Value();
        }
        std::string pattern = TypeConversion::toText(p);
        bool m = matcher(e, pattern).matches(TypeConversion::toText(v));
        return Value::boolean(e.negated ? !m : m);
    }
    case K::In: {
        Value v = evaluate(*e.args[0], row);
        if (v.isNull()) {
            return Value();
        }
        bool sawNull = false;
        for (std::size_t i = 1; i < e.args.size(); ++i) {
            std::optional<int> c = compare(v, evaluate(*e.args[i], row));
            if (!c) {
                sawNull = true;
            } else if (*c == 0) {
                return Value::boolean(!e.negated);
            }
        }
        if (sawNull) {
            return Value();
        }
        return Value::boolean(e.negated);
    }
    case K::Between: {
        Value v = evaluate(*e.args[0], row);
        std::optional<int> lo = compare(v, evaluate(*e.args[1], row));
        std::optional<int> hi = compare(v, evaluate(*e.args[2], row));
        std::optional<bool> a = lo ? std::optional<bool>(*lo >= 0) : std::nullopt;
        std::optional<bool> b = hi ? std::optional<bool>(*hi <= 0) : std::nullopt;
        std::optional<bool> r;
        if ((a && !*a) || (b && !*b)) {
            r = false;
        } else if (a && b) {
            r = true;
        }
        if (r && e.negated) {
            r = !*r;
        }
        return boolValue(r);
    }
    }
    return Value();
}

Value Evaluator::binary(const Expression& e, const Row& row) const {
    using Op = Expression::Op;
    if (e.op == Op::And || e.op == Op::Or) {
        std::optional<bool> a = truth(evaluate(*e.args[0], row));
        if (e.op == Op::And && a && !*a) {
            return Value::boolean(false);
        }
        if (e.op == Op::Or && a && *a) {
            return Value::boolean(true);
        }
        std::optional<bool> b = truth(evaluate(*e.args[1], row));
        if (e.op == Op::And) {
            if (b && !*b) {
                return Value::boolean(false);
            }
            return (a && b) ? Value::boolean(true) : Value();
        }
        if (b && *b) {
            return Value::boolean(true);
        }
        return (a && b) ? Value::boolean(false) : Value();
    }
    Value a = evaluate(*e.args[0], row);
    Value b = evaluate(*e.args[1], row);
    switch (e.op) {
    case Op::Xor: {
        std::optional<bool> x = truth(a), y = truth(b);
        return (x && y) ? Value::boolean(*x != *y) : Value();
    }
    case Op::Eq:
    case Op::Ne:
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge: {
        std::optional<int> c = compare(a, b);
        if (!c) {
            return Value();
        }
        bool r = false;
        switch (e.op) {
        case Op::Eq:
            r = *c == 0;
            break;
        case Op::Ne:
            r = *c != 0;
            break;
        case Op::Lt:
            r = *c < 0;
            break;
        case Op::Le:
            r = *c <= 0;
            break;
        case Op::Gt:
            r = *c > 0;
            break;
        default:
            r = *c >= 0;
            break;
        }
        return Value::boolean(r);
    }
    case Op::Concat:
        if (a.isNull() && b.isNull()) {
            return Value();
        }
        return Value::text(TypeConversion::toText(a) + TypeConversion::toText(b));
    default:
        return arithmetic(e.op, a, b);
    }
}

Value Evaluator::arithmetic(Expression::Op op, const Value& a, const Value& b) const {
    using Op = Expression::Op;
    if (a.isNull() || b.isNull()) {
        return Value();
    }
    if (op == Op::Add && a.isText() && b.isText()) {
        return Value::text(a.asText() + b.asText());
    }
    auto num = [](const Value& v) -> double {
        if (v.isNumeric()) {
            return v.asDouble();
        }
        if (v.isText()) {
            if (auto d = TypeConversion::parseNumber(v.asText())) {
                return *d;
            }
        }
        throw SqlErrors::typeMismatch();
    };
    double x = num(a), y = num(b);
    bool whole = isWhole(a) && isWhole(b);
    bool date = (a.type() == ValueType::Date) != (b.type() == ValueType::Date) &&
                (op == Op::Add || op == Op::Subtract);
    double r = 0;
    switch (op) {
    case Op::Add:
        r = x + y;
        break;
    case Op::Subtract:
        r = x - y;
        break;
    case Op::Multiply:
        r = x * y;
        break;
    case Op::Divide:
        if (y == 0) {
            throw DbError(err::NumericOverflow, "Division by zero.");
        }
        return Value::real(x / y);
    case Op::IntDivide:
    case Op::Modulo: {
        double xi = std::nearbyint(x), yi = std::nearbyint(y);
        if (yi == 0) {
            throw DbError(err::NumericOverflow, "Division by zero.");
        }
        r = op == Op::IntDivide ? std::trunc(xi / yi) : std::fmod(xi, yi);
        whole = true;
        break;
    }
    default:
        throw SqlErrors::typeMismatch();
    }
    if (date) {
        return Value::date(r);
    }
    if (whole && r >= -2147483648.0 && r <= 2147483647.0) {
        return Value::longInt(static_cast<std::int32_t>(r));
    }
    return Value::real(r);
}

} // namespace corvane::sql
