#include "db/sql/Binder.h"

#include "db/sql/SqlErrors.h"
#include "db/sql/TextUtil.h"
#include "db/sql/TypeConversion.h"

namespace corvane::sql {

Binder::Binder(const Scope& scope, const std::vector<ParameterDecl>& declared)
    : scope_(scope), used_(static_cast<std::size_t>(scope.width()), false) {
    for (const ParameterDecl& d : declared) {
        names_.push_back(d.name);
        types_.push_back(d.type);
    }
}

void Binder::markUsed(int slot) {
    used_.at(static_cast<std::size_t>(slot)) = true;
}

int Binder::parameterIndex(const std::string& name) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (TextUtil::equalNames(names_[i], name)) {
            return static_cast<int>(i);
        }
    }
    names_.push_back(name);
    types_.emplace_back();
    return static_cast<int>(names_.size()) - 1;
}

StaticKind Binder::kindOfType(std::uint8_t type) {
    switch (type) {
    case dbText:
    case dbMemo:
        return StaticKind::Text;
    case dbDate:
        return StaticKind::Date;
    case dbBinary:
    case dbLongBinary:
        return StaticKind::Binary;
    case dbGUID:
        return StaticKind::Unknown;
    default:
        return StaticKind::Number;
    }
}

void Binder::checkComparable(StaticKind a, StaticKind b) {
    if (a == StaticKind::Unknown || b == StaticKind::Unknown || a == b) {
        return;
    }
    bool textAndDate = (a == StaticKind::Text && b == StaticKind::Date) ||
                       (a == StaticKind::Date && b == StaticKind::Text);
    bool numberAndDate = (a == StaticKind::Number && b == StaticKind::Date) ||
                         (a == StaticKind::Date && b == StaticKind::Number);
    if (!textAndDate && !numberAndDate) {
        throw SqlErrors::typeMismatch();
    }
}

void Binder::bind(Expression& e) {
    for (auto& a : e.args) {
        bind(*a);
    }
    using K = Expression::Kind;
    using Op = Expression::Op;
    switch (e.kind) {
    case K::Literal:
        if (e.value.isText()) {
            e.staticKind = StaticKind::Text;
        } else if (e.value.type() == ValueType::Date) {
            e.staticKind = StaticKind::Date;
        } else if (e.value.isNumeric()) {
            e.staticKind = StaticKind::Number;
        } else if (e.value.type() == ValueType::Binary) {
            e.staticKind = StaticKind::Binary;
        }
        break;
    case K::Column: {
        int slot = scope_.resolve(e.qualifier, e.name);
        if (slot < 0) {
            // Not a field: a parameter, named as written.
            e.kind = K::Parameter;
            std::string full = e.qualifier.empty() ? e.name : e.qualifier + "." + e.name;
            e.parameter = parameterIndex(full);
            const auto& t = types_[static_cast<std::size_t>(e.parameter)];
            e.staticKind = t ? kindOfType(*t) : StaticKind::Unknown;
        } else {
            e.slot = slot;
            markUsed(slot);
            e.staticKind = kindOfType(scope_.column(slot).type);
        }
        break;
    }
    case K::Parameter:
        break;
    case K::Unary:
        e.staticKind = StaticKind::Number;
        break;
    case K::Binary: {
        StaticKind a = e.args[0]->staticKind;
        StaticKind b = e.args[1]->staticKind;
        switch (e.op) {
        case Op::Eq:
        case Op::Ne:
        case Op::Lt:
        case Op::Le:
        case Op::Gt:
        case Op::Ge:
            checkComparable(a, b);
            e.staticKind = StaticKind::Number;
            break;
        case Op::Concat:
            e.staticKind = StaticKind::Text;
            break;
        case Op::Add:
            if (a == StaticKind::Text && b == StaticKind::Text) {
                e.staticKind = StaticKind::Text;
            } else if (a == StaticKind::Date || b == StaticKind::Date) {
                e.staticKind = StaticKind::Date;
            } else {
                e.staticKind = (a == StaticKind::Unknown || b == StaticKind::Unknown)
                                   ? StaticKind::Unknown
                                   : StaticKind::Number;
            }
            break;
        default:
            e.staticKind = StaticKind::Number;
            break;
        }
        break;
    }
    case K::IsNull:
    case K::Like:
        e.staticKind = StaticKind::Number;
        break;
    case K::In:
    case K::Between:
        for (std::size_t i = 1; i < e.args.size(); ++i) {
            checkComparable(e.args[0]->staticKind, e.args[i]->staticKind);
        }
        e.staticKind = StaticKind::Number;
        break;
    }
}

std::vector<Value> Binder::parameterValues(const Parameters& given) const {
    std::vector<Value> out;
    int missing = 0;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        std::optional<Value> v = given.find(names_[i], i);
        if (!v) {
            ++missing;
            out.emplace_back();
            continue;
        }
        out.push_back(types_[i] ? TypeConversion::toType(*v, *types_[i]) : *v);
    }
    if (missing > 0) {
        throw SqlErrors::tooFewParameters(missing);
    }
    return out;
}

} // namespace corvane::sql
