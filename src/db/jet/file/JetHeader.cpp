/*
 * Builds and reads page 0 of a Jet database file. The fields that matter lie in a block masked
 * with RC4 under a fixed key, so encodeJet4 fills the block in plain form and masks it last, while
 * decode unmasks a copy before it reads any field. Decoding alone only reports a database key or a
 * password; read is the step that refuses such files. It works from a prefix of the file, because
 * the page size is known only once the header has been decoded.
 */
#include "db/jet/file/JetHeader.h"

#include "core/DbError.h"
#include "db/jet/file/ByteView.h"
#include "db/jet/file/Rc4.h"

#include <cstring>
#include <string>

namespace corvane::jet {

namespace {

// Enough for both formats: the longer masked block, that of Jet 4, ends at 0x98.
constexpr std::size_t kMinHeader = kHeaderJet3.pageSize; // the smallest page size

} // namespace

// The value must fit a 32-bit integer once its fraction is dropped, since the password mask is
// made from that integer.
std::vector<std::uint8_t> JetHeader::encodeJet4(double created) {
    const HeaderFormat& f = kHeaderJet4;
    std::vector<std::uint8_t> p(f.pageSize, 0);
    const std::uint8_t magic[] = {0x00, 0x01, 0x00, 0x00};
    std::memcpy(p.data(), magic, 4);
    std::memcpy(p.data() + 4, "Standard Jet DB", 15);
    p[HeaderFormat::kVersionAt] = 0x01; // Jet 4
    // The masked block as a blank Access 2000 database holds it. The leading words are not
    // documented; Access writes these values in every new file.
    const std::uint8_t lead[] = {0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00,
                                 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
                                 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
    std::memcpy(p.data() + HeaderFormat::kMaskedAt, lead, sizeof lead);
    putU16(p.data() + HeaderFormat::kCodePageAt, 1252);
    putU32(p.data() + HeaderFormat::kDatabaseKeyAt, 0); // no database key: pages are not encoded
    // The password: none. The stored bytes are the password masked with the integer part of
    // the creation date, so an empty one is the mask itself.
    std::uint64_t bits = 0;
    // The date is stored as the bit pattern of the double, low byte first; the shifts further down
    // give that order on any machine.
    std::memcpy(&bits, &created, sizeof bits);
    const auto whole = static_cast<std::uint32_t>(static_cast<std::int32_t>(created));
    // The four bytes of the whole day number repeat over the field, lowest first. For 36526.75 the
    // integer is 36526, or 0x8EAE, so the field holds AE 8E 00 00 ten times over, and decode gets
    // zeros when it applies the same mask.
    for (std::size_t k = 0; k < f.passwordLength; ++k) {
        p[HeaderFormat::kPasswordAt + k] = static_cast<std::uint8_t>(whole >> (8 * (k % 4)));
    }
    const std::uint8_t flags[] = {0xAA, 0x21, 0x00, 0x00};
    std::memcpy(p.data() + 0x6A, flags, sizeof flags);
    putU16(p.data() + f.sortOrderAt, 0x0409); // General sort order
    putU16(p.data() + f.sortOrderAt + 2, 0);  // its version
    for (int k = 0; k < 8; ++k) {
        p[HeaderFormat::kCreatedAt + static_cast<std::size_t>(k)] =
            static_cast<std::uint8_t>(bits >> (8 * k));
    }
    // This has to follow every write between 0x18 and 0x97: RC4 covers the block in one run, and a
    // field set afterwards would come out garbled in decode.
    Rc4 rc4(HeaderFormat::kMaskKey, sizeof HeaderFormat::kMaskKey);
    rc4.apply(p.data() + HeaderFormat::kMaskedAt, f.maskedLength);
    // After the masked block, and near the page's end: what Access keeps there.
    putU32(p.data() + 0x98, 0x0654);
    std::memcpy(p.data() + 0x9C, "4.0", 3);
    p[0xE00] = 0x01;
    p[0xE01] = 0x01;
    // Sets the odd offsets from 0xE03 to 0xFFF to 1 and leaves the even ones zero.
    for (std::size_t at = 0xE02; at < f.pageSize; at += 2) {
        p[at + 1] = 0x01;
    }
    return p;
}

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
        // Tested only after the Jet and ACE names have failed, to give such a file a clearer
        // message than the general one below.
        if (std::memcmp(engine, "MSISAM Database", 15) == 0) {
            throw DbError(err::NotSupported, "Microsoft Money (MSISAM) files are not supported.");
        }
        throw DbError(err::UnrecognizedFormat,
                      "Unrecognized database format: the file is not a Microsoft Access database.");
    }
    std::uint8_t version = raw[HeaderFormat::kVersionAt];
    // An ACE name is refused whatever its version byte says, and a Jet name from version 2 up.
    // Only 0 and 1 get past this point, which is why the choice of format below needs just two
    // cases.
    if (aceName || version >= 2) {
        throw DbError(err::NotSupported,
                      "Access 2007 and later (.accdb, ACE) databases are not supported; "
                      "only Jet 3 (Access 97) and Jet 4 (Access 2000-2003) files can be read.");
    }

    DatabaseHeader h;
    h.format = version == 0 ? Format::Jet3 : Format::Jet4;
    const HeaderFormat& f = HeaderFormat::of(h.format);
    h.pageSize = f.pageSize;

    // The mask is removed from a copy, so the caller's bytes stay as read. The copy is 2048 bytes
    // long even for Jet 4, and that is also the length unmaskedOut receives.
    std::vector<std::uint8_t> page(raw.begin(), raw.begin() + kMinHeader);
    Rc4 rc4(HeaderFormat::kMaskKey, sizeof HeaderFormat::kMaskKey);
    rc4.apply(page.data() + HeaderFormat::kMaskedAt, f.maskedLength);

    ByteView v(page);
    h.codePage = v.u16(HeaderFormat::kCodePageAt);
    h.databaseKey = v.u32(HeaderFormat::kDatabaseKeyAt);
    h.sortOrder = v.u16(f.sortOrderAt);
    if (h.format == Format::Jet4) {
        h.sortVersion = v.u16(f.sortOrderAt + 2);
    }

    // The password is kept in the masked block; Jet 4 masks it once more with the integer
    // part of the creation date.
    const std::size_t pwLen = f.passwordLength;
    std::uint8_t dateMask[4] = {0, 0, 0, 0};
    if (h.format == Format::Jet4) {
        std::uint64_t bits = v.u64(HeaderFormat::kCreatedAt);
        double date = 0;
        std::memcpy(&date, &bits, sizeof date);
        std::int32_t whole = 0;
        // The eight bytes come from the file and may be any double. Converting one outside the
        // 32-bit range is undefined in C++, so such a value, or a NaN, which fails both
        // comparisons, leaves the mask at zero.
        if (date > -2147483648.0 && date < 2147483648.0) {
            whole = static_cast<std::int32_t>(date);
        }
        auto u = static_cast<std::uint32_t>(whole);
        for (int k = 0; k < 4; ++k) {
            dateMask[k] = static_cast<std::uint8_t>(u >> (8 * k));
        }
    }
    // With the mask taken off, an unset password is all zeros, so a single non-zero byte means one
    // is set. For Jet 3 dateMask stays zero and the bytes are tested as they are.
    for (std::size_t k = 0; k < pwLen; ++k) {
        std::uint8_t b =
            static_cast<std::uint8_t>(page[HeaderFormat::kPasswordAt + k] ^ dateMask[k % 4]);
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
    // The format is still unknown here, so a whole Jet 4 page is asked for when the file has one,
    // and otherwise the 2048 bytes that decode needs at least.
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
    // Catches a Jet 4 file of, say, 3000 bytes: long enough to decode but not one full page. A
    // file of 10000 bytes passes, although its last page is partial.
    if (pager.fileSize() % h.pageSize != 0 && pager.fileSize() < h.pageSize) {
        throw DbError(err::CorruptDatabase, "The database '" + pager.path() +
                                                "' is damaged: it is shorter than one page.");
    }
    // Set only after every check, so a refused file leaves the pager's page size as it was.
    pager.setPageSize(h.pageSize);
    return h;
}

} // namespace corvane::jet
