// Plays back journals onto files after a crash, both of them damaged at will: the input is a
// list of edits to a journal and to the file it was made for (in the state before the save,
// after it, or half-way). Whatever the edits, opening the file either leaves it byte for byte
// as found (the journal torn or not fitting) or puts the pages the save changed back as they
// were before it and cuts the file to its size then;
// the journal is gone from its place either way. Anything else, or any exception but a DbError,
// is a fault.
#include "FuzzInput.h"
#include "core/DbError.h"
#include "db/jet/file/Journal.h"
#include "db/jet/file/Pager.h"

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

using corvane::jet::Journal;
using corvane::jet::Pager;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kPage = 512;
constexpr std::uint32_t kPages = 8;

Bytes page(std::uint32_t txn, std::uint32_t n) {
    Bytes out(kPage);
    for (std::uint32_t i = 0; i < kPage; ++i) {
        out[i] = static_cast<std::uint8_t>(txn * 31 + n * 7 + i);
    }
    return out;
}

// A save that rewrites pages 1, 3 and 5 and appends pages 8 and 9, watching page 6.
struct Scenario {
    Bytes before, after, half, journal;

    explicit Scenario(const corvane::fuzz::ScratchDir& dir) {
        Journal j(kPage, kPages * kPage, (kPages + 2) * kPage);
        for (std::uint32_t n = 0; n < kPages; ++n) {
            Bytes p = page(0, n);
            before.insert(before.end(), p.begin(), p.end());
        }
        after = before;
        j.add(0, page(0, 0), page(0, 0).data());
        for (std::uint32_t n : {1u, 3u, 5u}) {
            Bytes p = page(1, n);
            j.add(n, page(0, n), p.data());
            std::copy(p.begin(), p.end(), after.begin() + n * kPage);
        }
        for (std::uint32_t n : {8u, 9u}) {
            Bytes p = page(1, n);
            j.addAppended(n, p.data());
            after.insert(after.end(), p.begin(), p.end());
        }
        j.addWatched(6, page(0, 6).data());
        half = before;
        std::copy(after.begin() + kPage, after.begin() + 2 * kPage, half.begin() + kPage);
        half.insert(half.end(), after.begin() + kPages * kPage,
                    after.begin() + (kPages + 1) * kPage);
        const std::string path = dir.file("scenario.cvjournal");
        j.write(path, 0600).close();
        journal = corvane::fuzz::readWhole(path);
        std::filesystem::remove(path);
    }
};

// Edits of four bytes each: kind (bit 0: the journal, else the file; bit 1: cut there; bit 2:
// flip the bits given, else set the byte), offset (two bytes), value.
void applyEdits(const std::uint8_t* data, std::size_t size, Bytes& file, Bytes& journal) {
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        Bytes& target = (data[at] & 1) ? journal : file;
        const std::size_t offset = static_cast<std::size_t>(data[at + 1]) | data[at + 2] << 8;
        if (data[at] & 2) {
            if (offset < target.size()) {
                target.resize(offset);
            }
        } else if (offset < target.size()) {
            target[offset] = (data[at] & 4) ? target[offset] ^ data[at + 3] : data[at + 3];
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const corvane::fuzz::ScratchDir dir;
    static const Scenario scenario(dir);
    static const bool quiet = [] {
        Pager::setNoticeHandler([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    if (size < 1) {
        return 0;
    }
    // The file stays in its place (a playback writes into it and cuts it), so it is kept open
    // and written over; the journal is moved or removed by the open and written anew.
    static const std::string path = [] {
        std::string p = dir.file("pages.mdb");
        corvane::fuzz::writeWhole(p, nullptr, 0);
        return p;
    }();
    static const corvane::fuzz::OpenFile pages(path);
    static const std::string journalPath = Journal::pathFor(path);
    Bytes file = data[0] % 3 == 0   ? scenario.before
                 : data[0] % 3 == 1 ? scenario.after
                                    : scenario.half;
    Bytes journal = scenario.journal;
    applyEdits(data + 1, size - 1, file, journal);
    pages.replaceWith(file.data(), file.size());
    corvane::fuzz::writeWhole(journalPath, journal.data(), journal.size());

    bool opened = false;
    try {
        Pager::open(path, Pager::Mode::ReadWrite).reset();
        opened = true;
    } catch (const corvane::DbError&) {
    }
    const Bytes now = pages.contents();
    if (opened && ::access(journalPath.c_str(), F_OK) == 0) {
        std::fprintf(stderr, "the journal is still in its place after the open\n");
        std::abort();
    }
    // Played back: the kept pages as before the save, the file cut to its size before it.
    Bytes replayed = file;
    replayed.resize(kPages * kPage);
    for (std::uint32_t n : {0u, 1u, 3u, 5u}) {
        std::copy(scenario.before.begin() + n * kPage, scenario.before.begin() + (n + 1) * kPage,
                  replayed.begin() + n * kPage);
    }
    if (now != file && !(file.size() >= kPages * kPage && now == replayed)) {
        std::fprintf(stderr, "the open left the file neither as found nor as before the save\n");
        std::abort();
    }
    // A journal set aside goes too, so that the next one takes the same name.
    ::unlink(journalPath.c_str());
    ::unlink((journalPath + ".does-not-fit").c_str());
    return 0;
}
