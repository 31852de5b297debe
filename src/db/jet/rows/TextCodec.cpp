#include "db/jet/rows/TextCodec.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace corvane::jet {

namespace {

// UTF-16 code units to UTF-8, one unit at a time: a high surrogate waits for the unit after it;
// unpaired surrogates become U+FFFD.
class Utf8Sink {
public:
    explicit Utf8Sink(std::string& out) : out_(out) {}

    void unit(std::uint32_t u) {
        if (high_ != 0) {
            if (u >= 0xDC00 && u <= 0xDFFF) {
                TextCodec::appendUtf8(out_, 0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00));
                high_ = 0;
                return;
            }
            TextCodec::appendUtf8(out_, 0xFFFD);
            high_ = 0;
        }
        if (u < 0x80) {
            out_.push_back(static_cast<char>(u));
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            high_ = u;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            TextCodec::appendUtf8(out_, 0xFFFD);
        } else {
            TextCodec::appendUtf8(out_, u);
        }
    }
    // A high surrogate waits for its partner.
    bool waiting() const { return high_ != 0; }

    void finish() {
        if (high_ != 0) {
            TextCodec::appendUtf8(out_, 0xFFFD);
            high_ = 0;
        }
    }

private:
    std::string& out_;
    std::uint32_t high_ = 0;
};

void utf16Into(ByteView bytes, std::string& out) {
    out.clear();
    out.reserve(bytes.size() / 2);
    Utf8Sink sink(out);
    const std::uint8_t* p = bytes.data();
    const std::size_t size = bytes.size() & ~std::size_t{1};
    std::size_t k = 0;
    while (k < size) {
        if (p[k + 1] == 0 && p[k] < 0x80 && !sink.waiting()) {
            // A run of ASCII units, the most common text, is its own UTF-8.
            std::size_t end = k + 2;
            while (end < size && p[end + 1] == 0 && p[end] < 0x80) {
                end += 2;
            }
            const std::size_t at = out.size();
            out.resize(at + (end - k) / 2);
            for (std::size_t i = k; i < end; i += 2) {
                out[at + (i - k) / 2] = static_cast<char>(p[i]);
            }
            k = end;
            continue;
        }
        sink.unit(static_cast<std::uint32_t>(p[k]) | (static_cast<std::uint32_t>(p[k + 1]) << 8));
        k += 2;
    }
    sink.finish();
}

} // namespace

void TextCodec::appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

TextCodec::TextCodec(Format format, std::uint16_t codePage)
    : format_(format), codePage_(codePage == 0 ? 1252 : codePage) {
    if (format_ == Format::Jet3) {
        std::string name = "CP" + std::to_string(codePage_);
        iconv_t cd = ::iconv_open("UTF-8", name.c_str());
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            iconv_ = cd;
        }
    }
}

TextCodec::~TextCodec() {
    if (iconv_ != nullptr) {
        ::iconv_close(static_cast<iconv_t>(iconv_));
    }
}

std::string TextCodec::decode(ByteView bytes) const {
    std::string out;
    decodeInto(bytes, out);
    return out;
}

void TextCodec::decodeInto(ByteView bytes, std::string& out) const {
    if (format_ == Format::Jet4) {
        fromJet4(bytes, out);
    } else {
        out = fromCodePage(bytes);
    }
}

std::string TextCodec::fromUtf16(ByteView bytes) {
    std::string out;
    utf16Into(bytes, out);
    return out;
}

std::string TextCodec::fromJet4(ByteView bytes) {
    std::string out;
    fromJet4(bytes, out);
    return out;
}

void TextCodec::fromJet4(ByteView bytes, std::string& out) {
    if (bytes.size() < 2 || bytes.u8(0) != 0xFF || bytes.u8(1) != 0xFE) {
        utf16Into(bytes, out);
        return;
    }
    // Compressed form: single bytes stand for U+0000..U+00FF; a zero byte switches between
    // that and plain two-byte units.
    out.clear();
    Utf8Sink sink(out);
    const std::uint8_t* p = bytes.data();
    const std::size_t size = bytes.size();
    bool compressed = true;
    std::size_t k = 2;
    while (k < size) {
        std::uint8_t b = p[k];
        if (compressed && b >= 0x01 && b < 0x80 && !sink.waiting()) {
            // A run of ASCII letters is its own UTF-8.
            std::size_t end = k + 1;
            while (end < size && p[end] >= 0x01 && p[end] < 0x80) {
                ++end;
            }
            out.append(reinterpret_cast<const char*>(p + k), end - k);
            k = end;
        } else if (b == 0) {
            compressed = !compressed;
            ++k;
        } else if (compressed) {
            sink.unit(b);
            ++k;
        } else if (k + 1 < size) {
            sink.unit(static_cast<std::uint32_t>(b) | (static_cast<std::uint32_t>(p[k + 1]) << 8));
            k += 2;
        } else {
            break; // an odd byte at the end
        }
    }
    sink.finish();
}

void TextCodec::jet4Units(ByteView bytes, std::string& out) {
    out.clear();
    const auto* p = reinterpret_cast<const char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 2 || bytes.u8(0) != 0xFF || bytes.u8(1) != 0xFE) {
        out.assign(p, size & ~std::size_t{1});
        return;
    }
    out.reserve(2 * size);
    bool compressed = true;
    for (std::size_t k = 2; k < size;) {
        if (p[k] == 0) {
            compressed = !compressed;
            ++k;
        } else if (compressed) {
            out.push_back(p[k]);
            out.push_back('\0');
            ++k;
        } else if (k + 1 < size) {
            out.append(p + k, 2);
            k += 2;
        } else {
            break; // an odd byte at the end
        }
    }
}

std::optional<ByteView> TextCodec::jet4OneByteUnits(ByteView bytes) {
    if (bytes.size() < 2 || bytes.u8(0) != 0xFF || bytes.u8(1) != 0xFE ||
        std::memchr(bytes.data() + 2, 0, bytes.size() - 2) != nullptr) {
        return std::nullopt;
    }
    return bytes.sub(2, bytes.size() - 2);
}

std::u16string TextCodec::toUtf16(std::string_view s, bool* valid) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            // A run of ASCII, the most common text, taken at once.
            std::size_t end = i + 1;
            while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80) {
                ++end;
            }
            out.append(s.begin() + static_cast<std::ptrdiff_t>(i),
                       s.begin() + static_cast<std::ptrdiff_t>(end));
            i = end;
            continue;
        }
        std::uint32_t cp = 0;
        std::size_t len = 0;
        if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1Fu;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0Fu;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07u;
            len = 4;
        }
        bool ok = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (cb & 0x3Fu);
            }
        }
        static constexpr std::uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            ok = false;
        }
        if (!ok) {
            if (valid != nullptr) {
                *valid = false;
            }
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string TextCodec::fromCodePage(ByteView bytes) const {
    std::string out;
    if (bytes.empty()) {
        return out;
    }
    if (iconv_ == nullptr) {
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            appendUtf8(out, bytes.u8(k)); // unknown code page: read as Latin-1
        }
        return out;
    }
    auto cd = static_cast<iconv_t>(iconv_);
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::vector<char> in(bytes.data(), bytes.data() + bytes.size());
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    std::vector<char> buf(in.size() * 4 + 16);
    while (inLeft > 0) {
        char* outPtr = buf.data();
        std::size_t outLeft = buf.size();
        std::size_t r = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buf.data(), static_cast<std::size_t>(outPtr - buf.data()));
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) {
                continue;
            }
            // A byte the code page does not define.
            appendUtf8(out, 0xFFFD);
            ++inPtr;
            --inLeft;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

} // namespace corvane::jet
