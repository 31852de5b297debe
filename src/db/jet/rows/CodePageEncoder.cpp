#include "db/jet/rows/CodePageEncoder.h"

#include <iconv.h>

namespace corvane::jet {

CodePageEncoder::CodePageEncoder(std::uint16_t codePage)
    : codePage_(codePage == 0 ? 1252 : codePage) {
    const std::string name = "CP" + std::to_string(codePage_);
    iconv_t cd = ::iconv_open(name.c_str(), "UTF-8");
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        iconv_ = cd;
    }
}

CodePageEncoder::~CodePageEncoder() {
    if (iconv_ != nullptr) {
        ::iconv_close(static_cast<iconv_t>(iconv_));
    }
}

std::optional<std::vector<std::uint8_t>> CodePageEncoder::encode(const std::string& utf8) const {
    std::vector<std::uint8_t> out;
    if (iconv_ == nullptr) {
        // An unknown code page: only ASCII is the same in every one of them.
        for (char ch : utf8) {
            if (static_cast<unsigned char>(ch) >= 0x80) {
                return std::nullopt;
            }
            out.push_back(static_cast<std::uint8_t>(ch));
        }
        return out;
    }
    auto cd = static_cast<iconv_t>(iconv_);
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr); // a fresh shift state
    out.resize(utf8.size() * 2 + 16);
    std::string in = utf8; // iconv takes a non-const input pointer
    char* src = in.data();
    std::size_t srcLeft = in.size();
    char* dst = reinterpret_cast<char*>(out.data());
    std::size_t dstLeft = out.size();
    if (::iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1) ||
        ::iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
        return std::nullopt; // a character the code page lacks, or malformed UTF-8
    }
    out.resize(out.size() - dstLeft);
    return out;
}

} // namespace corvane::jet
