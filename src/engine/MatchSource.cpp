#include "engine/MatchSource.h"

#include "engine/Digest.h"
#include "engine/KeyJoin.h"
#include "engine/RecordMatcher.h"
#include "engine/ValueEquality.h"

#include <stdexcept>

namespace corvane::engine {

bool MatchSource::nextSummary(const KeyJoin& join, std::size_t compared, MatchSummary& out) {
    if (!next()) {
        return false;
    }
    out.row = rowId();
    const Value& k = key();
    out.nullKey = !join.form(k, out.form);
    out.hasFormHash = false;
    out.emptyKey = k.isText() && k.asText().empty();
    out.changeFlag = RecordMatcher::changeFlag(change());
    out.coarse = false;
    Digest::List d;
    for (std::size_t i = 0; i < compared; ++i) {
        const Value& v = value(i);
        d.add(ValueEquality::hash(v));
        out.coarse = out.coarse || ValueEquality::hashIsCoarse(v);
    }
    out.digest = compared > 0 ? d.value() : 0;
    return true;
}

Value MatchSource::numberKey(std::uint64_t) const {
    throw std::logic_error("MatchSource::numberKey: this source does not give keys back");
}

} // namespace corvane::engine
