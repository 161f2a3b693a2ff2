#pragma once

#include <string_view>

// A number in the user's notation, or in the server's ("." decimals) when the
// user's does not read it; NaN when neither does.
double ParseAlertNumber(std::string_view text);
