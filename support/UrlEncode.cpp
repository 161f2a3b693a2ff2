/*
 * Percent-decodes and percent-encodes byte strings. Decoding looks up both digits of an escape in
 * a compile-time table and copies any byte that does not start a complete escape. Encoding keeps
 * the unreserved bytes and writes every other byte as % and two upper-case hexadecimal digits.
 */
#include "UrlEncode.h"

#include <array>

namespace {

// Each byte's value as a hexadecimal digit, or -1.
constexpr std::array<signed char, 256> HexValues = [] {
    std::array<signed char, 256> values{};
    for (int c = 0; c < 256; ++c) {
        values[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                    : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                    : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                                           : static_cast<signed char>(-1);
    }
    return values;
}();

bool IsUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

} // namespace

std::string UrlDecode(const std::string &text)
{
    std::string result;
    UrlDecodeInto(text, result);
    return result;
}

void UrlDecodeInto(std::string_view text, std::string &result)
{
    // Decoding never lengthens the text. Most values are short (a time with
    // two escaped colons): decoded on the stack and stored in one go, longer
    // ones in place and then cut.
    constexpr std::size_t OnStack = 64;
    char buffer[OnStack];
    char *out = buffer;
    if (text.size() > OnStack) {
        result.resize(text.size());
        out = result.data();
    }
    char *const start = out;
    const char *at = text.data();
    const char *const end = at + text.size();
    while (at != end) {
        // At least three bytes must remain, so a trailing "%4" is copied as is; "%3A" gives 3 * 16
        // + 10 = 58, a colon.
        if (*at == '%' && end - at > 2) {
            const int high = HexValues[static_cast<unsigned char>(at[1])];
            const int low = HexValues[static_cast<unsigned char>(at[2])];
            // -1 has every bit set, so the OR is negative when either digit is invalid.
            if ((high | low) >= 0) {
                *out++ = static_cast<char>(high * 16 + low);
                at += 3;
                continue;
            }
        }
        *out++ = *at++;
    }
    const auto length = static_cast<std::size_t>(out - start);
    // Texts of at most 64 bytes were decoded into the stack buffer and are copied into result in
    // one go; longer ones already sit in result and only need cutting to length.
    if (start == buffer)
        result.assign(buffer, length);
    else
        result.resize(length);
}

std::string UrlEncode(const std::string &data)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(data.size() * 3);
    for (char c : data) {
        if (IsUnreserved(c)) {
            result += c;
        } else {
            // Unsigned so that a byte such as 0xE9 splits into the digits E and 9 rather than
            // shifting a negative char.
            const auto byte = static_cast<unsigned char>(c);
            result += '%';
            result += hex[byte >> 4];
            result += hex[byte & 0x0F];
        }
    }
    return result;
}
