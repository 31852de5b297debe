#include "db/jet/file/JetHeader.h"

#include "core/DbError.h"
#include "db/jet/file/ByteView.h"
#include "db/jet/file/Rc4.h"

#include <cstring>
#include <string>

namespace corvane::jet {

namespace {

constexpr std::size_t kVersionOffset = 0x14;
constexpr std::size_t kMaskedOffset = 0x18;
constexpr std::size_t kCodePageOffset = 0x3C;
constexpr std::size_t kKeyOffset = 0x3E;
constexpr std::size_t kPasswordOffset = 0x42;
constexpr std::size_t kJet3SortOffset = 0x3A;
constexpr std::size_t kJet4SortOffset = 0x6E;
constexpr std::size_t kJet4DateOffset = 0x72;
constexpr std::size_t kMinHeader = 2048; // the smallest page size

const std::uint8_t kMaskKey[4] = {0xC7, 0xDA, 0x39, 0x6B};

} // namespace

DatabaseHeader JetHeader::decode(const std::vector<std::uint8_t>& raw,
                                 std::vector<std::uint8_t>* unmaskedOut) {
    if (raw.size() < kMinHeader) {
        throw DbError(err::UnrecognizedFormat,
                      "Unrecognized database format: the file is too short to be a database.");
    }
    static const std::uint8_t magic[4] = {0x00, 0x01, 0x00, 0x00};
    const char* engine = reinterpret_cast<const char*>(raw.data() + 4);
    bool jetName = std::memcmp(engine, "Standard Jet DB", 15) == 0;
    bool aceName = std::memcmp(engine, "Standard ACE DB", 15) == 0;
    if (std::memcmp(raw.data(), magic, 4) != 0 || !(jetName || aceName)) {
        if (std::memcmp(engine, "MSISAM Database", 15) == 0) {
            throw DbError(err::NotSupported, "Microsoft Money (MSISAM) files are not supported.");
        }
        throw DbError(err::UnrecognizedFormat,
                      "Unrecognized database format: the file is not a Microsoft Access database.");
    }
    std::uint8_t version = raw[kVersionOffset];
    if (aceName || version >= 2) {
        throw DbError(err::NotSupported,
                      "Access 2007 and later (.accdb, ACE) databases are not supported; "
                      "only Jet 3 (Access 97) and Jet 4 (Access 2000-2003) files can be read.");
    }

    DatabaseHeader h;
    h.format = version == 0 ? Format::Jet3 : Format::Jet4;
    h.pageSize = h.format == Format::Jet3 ? 2048 : 4096;

    std::vector<std::uint8_t> page(raw.begin(), raw.begin() + kMinHeader);
    std::size_t maskedLen = h.format == Format::Jet3 ? 126 : 128;
    Rc4 rc4(kMaskKey, sizeof kMaskKey);
    rc4.apply(page.data() + kMaskedOffset, maskedLen);

    ByteView v(page);
    h.codePage = v.u16(kCodePageOffset);
    h.databaseKey = v.u32(kKeyOffset);
    if (h.format == Format::Jet3) {
        h.sortOrder = v.u16(kJet3SortOffset);
    } else {
        h.sortOrder = v.u16(kJet4SortOffset);
        h.sortVersion = v.u16(kJet4SortOffset + 2);
    }

    // The password is kept in the masked block; Jet 4 masks it once more with the integer
    // part of the creation date.
    std::size_t pwLen = h.format == Format::Jet3 ? 20 : 40;
    std::uint8_t dateMask[4] = {0, 0, 0, 0};
    if (h.format == Format::Jet4) {
        std::uint64_t bits = v.u64(kJet4DateOffset);
        double date = 0;
        std::memcpy(&date, &bits, sizeof date);
        std::int32_t whole = 0;
        if (date > -2147483648.0 && date < 2147483648.0) {
            whole = static_cast<std::int32_t>(date);
        }
        auto u = static_cast<std::uint32_t>(whole);
        for (int k = 0; k < 4; ++k) {
            dateMask[k] = static_cast<std::uint8_t>(u >> (8 * k));
        }
    }
    for (std::size_t k = 0; k < pwLen; ++k) {
        std::uint8_t b = static_cast<std::uint8_t>(page[kPasswordOffset + k] ^ dateMask[k % 4]);
        if (b != 0) {
            h.passwordSet = true;
        }
    }
    if (unmaskedOut != nullptr) {
        *unmaskedOut = std::move(page);
    }
    return h;
}

DatabaseHeader JetHeader::read(Pager& pager) {
    std::size_t want = pager.fileSize() < 4096 ? kMinHeader : 4096;
    if (pager.fileSize() < kMinHeader) {
        throw DbError(err::UnrecognizedFormat, "Unrecognized database format '" + pager.path() +
                                                   "': the file is too short to be a database.");
    }
    DatabaseHeader h = decode(pager.readPrefix(want));
    if (h.databaseKey != 0) {
        throw DbError(err::NotSupported, "The database '" + pager.path() +
                                             "' is encrypted; encrypted databases are not "
                                             "supported.");
    }
    if (h.passwordSet) {
        throw DbError(err::NotSupported, "The database '" + pager.path() +
                                             "' has a database password; password-protected "
                                             "databases are not supported.");
    }
    if (pager.fileSize() % h.pageSize != 0 && pager.fileSize() < h.pageSize) {
        throw DbError(err::CorruptDatabase, "The database '" + pager.path() +
                                                "' is damaged: it is shorter than one page.");
    }
    pager.setPageSize(h.pageSize);
    return h;
}

} // namespace corvane::jet
