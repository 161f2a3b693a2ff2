#include "UrlEncode.h"

namespace {

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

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
    // Decoding never lengthens the text: written in place, then cut.
    result.resize(text.size());
    char *out = result.data();
    size_t i = 0;
    while (i < text.size()) {
        int high = 0;
        int low = 0;
        if (text[i] == '%' && i + 2 < text.size() && (high = HexDigitValue(text[i + 1])) >= 0 &&
            (low = HexDigitValue(text[i + 2])) >= 0) {
            *out++ = static_cast<char>(high * 16 + low);
            i += 3;
        } else {
            *out++ = text[i];
            ++i;
        }
    }
    result.resize(static_cast<size_t>(out - result.data()));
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
            const auto byte = static_cast<unsigned char>(c);
            result += '%';
            result += hex[byte >> 4];
            result += hex[byte & 0x0F];
        }
    }
    return result;
}
