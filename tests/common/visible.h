#pragma once
// Bytes as they read in a failure message: printable ASCII as it is, carriage return, line feed,
// backslash and double quote escaped as in C, every other byte as \xNN.
#include <string>
#include <string_view>

namespace brindle::test {

inline std::string visible(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\' || c == '"')
            out += {'\\', static_cast<char>(c)};
        else if (c < 0x20 || c >= 0x7F)
            out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

}  // namespace brindle::test
