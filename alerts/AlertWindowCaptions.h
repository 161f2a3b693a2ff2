#pragma once

// The caption of each alert window, index = window id - 1; the main window's
// buttons that bring them up carry the same captions.
inline constexpr const char *AlertWindowCaptions[8] = {
    "Quickstrike Down",
    "Quickstrike Up",
    "Bollinger Long (NASDAQ)",
    "Bollinger Short (NASDAQ)",
    "Bollinger Long (NYSE)",
    "Bollinger Short (NYSE)",
    "Break Lo 5",
    "Break Hi 5",
};
