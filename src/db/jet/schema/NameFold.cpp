#include "db/jet/schema/NameFold.h"

#include "db/jet/rows/TextCodec.h"

namespace corvane::jet {

namespace {

char16_t lower(char16_t c) {
    if (c >= u'A' && c <= u'Z') {
        return static_cast<char16_t>(c + 32);
    }
    if (c < 0xC0) {
        return c;
    }
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F)) {
        return static_cast<char16_t>(c + 32);
    }
    if (c >= 0x400 && c <= 0x40F) {
        return static_cast<char16_t>(c + 80);
    }
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
        c != 0x17F) {
        // Latin Extended-A pairs: upper case on even code points, except 0x139..0x148 and
        // 0x179..0x17E where it is on the odd ones.
        bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        bool isUpper = oddUpper ? (c % 2 == 1) : (c % 2 == 0);
        if (c == 0x178) {
            return 0xFF;
        }
        return isUpper ? static_cast<char16_t>(c + 1) : c;
    }
    return c;
}

} // namespace

std::u16string NameFold::fold(std::string_view utf8) {
    std::u16string s;
    s.reserve(utf8.size());
    for (char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            s.clear();
            break;
        }
        s.push_back(lower(static_cast<char16_t>(c)));
    }
    if (s.size() == utf8.size()) {
        return s; // plain ASCII, the usual name
    }
    s = TextCodec::toUtf16(utf8);
    for (auto& c : s) {
        c = lower(c);
    }
    return s;
}

bool NameFold::equal(std::string_view a, std::string_view b) {
    // Plain ASCII names, the usual ones, compare without making their folds.
    bool ascii = true;
    for (std::size_t k = 0; ascii && k < a.size() && k < b.size(); ++k) {
        const auto ca = static_cast<unsigned char>(a[k]);
        const auto cb = static_cast<unsigned char>(b[k]);
        if (ca >= 0x80 || cb >= 0x80) {
            ascii = false;
        } else if (lower(ca) != lower(cb)) {
            return false;
        }
    }
    if (ascii) {
        const std::string_view rest = a.size() > b.size() ? a.substr(b.size()) : b.substr(a.size());
        for (char c : rest) {
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        }
        if (ascii) {
            return a.size() == b.size();
        }
    }
    return fold(a) == fold(b);
}

bool NameFold::isFoldOf(std::u16string_view folded, std::string_view utf8) {
    bool same = folded.size() == utf8.size();
    for (std::size_t k = 0; k < utf8.size(); ++k) {
        const auto c = static_cast<unsigned char>(utf8[k]);
        if (c >= 0x80) {
            return fold(utf8) == folded;
        }
        same = same && folded[k] == lower(c);
    }
    return same; // plain ASCII: its fold has one code unit per letter
}

int NameFold::compare(std::string_view a, std::string_view b) {
    return fold(a).compare(fold(b));
}

} // namespace corvane::jet
