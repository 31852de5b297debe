#pragma once

#include "engine/Digest.h"
#include "engine/KeyJoin.h"
#include "engine/PackedForm.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvane::engine {

// The 64-bit hash by which the matcher finds a key's join form in its hash table: of a number's
// eight ordered bytes taken as one word, of a text form's packed word (PackedForm) where it
// packs, of any other form's bytes. A source may work it out beside the form
// (MatchSummary::formHash) so that the matcher need not.
class FormHash {
public:
    static std::uint64_t mix(std::uint64_t x) {
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDull;
        x ^= x >> 33;
        x *= 0xC4CEB9FE1A85EC53ull;
        return x ^ (x >> 33);
    }

    static std::uint64_t bytes(std::string_view b) {
        std::uint64_t h = 0x9E3779B97F4A7C15ull ^ b.size();
        std::size_t i = 0;
        for (; i + 8 <= b.size(); i += 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, b.data() + i, 8);
            h = mix(h ^ w);
        }
        const std::uint64_t tail = Digest::part(b.data(), b.data() + i, b.size() - i);
        return mix(h ^ tail ^ 0x5555555555555555ull);
    }

    // A number's form as the word the matcher keeps for it (its eight bytes after the kind).
    static std::uint64_t numberBits(std::string_view form) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, form.data() + 1, sizeof bits);
        // Most significant byte first.
        if constexpr (std::endian::native == std::endian::little) {
            return __builtin_bswap64(bits);
        } else {
            return bits;
        }
    }

    // The hash of a form packed into `word`.
    static std::uint64_t packed(std::uint64_t word) { return mix(word ^ 0x5851F42D4C957F2Dull); }

    // The hash of a whole join form.
    static std::uint64_t of(std::string_view form) {
        if (form[0] == KeyJoin::kNumber) {
            return mix(numberBits(form));
        }
        const std::optional<std::uint64_t> word = PackedForm::pack(form);
        return word ? packed(*word) : bytes(form);
    }
};

} // namespace corvane::engine
