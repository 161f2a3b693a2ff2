#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A TCP port written as 1 to 5 decimal digits, 1 to 65535 (0 too when
// allowZero: "any free port" for a listener). No sign, blanks or other
// characters; nothing for anything else.
std::optional<std::uint16_t> ParsePort(std::string_view text, bool allowZero = false);
