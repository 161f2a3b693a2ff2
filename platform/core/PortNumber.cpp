/*
 * Accepts only 1 to 5 decimal digits.
 */
#include "PortNumber.h"

std::optional<std::uint16_t> ParsePort(std::string_view text, bool allowZero)
{
    // Five digits are at most 99999, so the unsigned sum never overflows before the range check.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if ((value == 0 && !allowZero) || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}
