#pragma once

#include <string>
#include <string_view>

// "%" and two hexadecimal digits become one byte; everything else, "+" and a
// "%" without two hexadecimal digits included, is copied unchanged.
std::string UrlDecode(const std::string &text);
// The same into result, replacing what it held (its room is reused).
void UrlDecodeInto(std::string_view text, std::string &result);

// Percent-encodes every byte except the unreserved A-Z a-z 0-9 - _ . ~
std::string UrlEncode(const std::string &data);
