#include "engine/MatchSink.h"

namespace corvane::engine {

void MatchSink::changedMany(std::span<const Change> changes) {
    for (const Change& c : changes) {
        changed(*c.key1, *c.key2, c.field, c.changeFlag);
    }
}

void MatchSink::addedMany(std::span<const MatchRecord> records) {
    for (const MatchRecord& r : records) {
        added(r.key);
    }
}

void MatchSink::deletedMany(std::span<const MatchRecord> records) {
    for (const MatchRecord& r : records) {
        deleted(r.key);
    }
}

void MatchSink::whileWriting(const std::function<void()>& work) {
    work();
}

} // namespace corvane::engine
