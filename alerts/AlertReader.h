#pragma once

#include <string>
#include <string_view>

class tHashTable;

// The payload values the windows read, as ParsePayload into a table and a
// Get of each key give them: percent-decoded, a later pair replacing an
// earlier one, a missing key empty.
struct TAlertFields
{
    std::string WindowId; // "w_id"
    std::string Symbol;
    std::string Last;
    std::string PrevClose;
    std::string SmaDivergence;
    std::string Time;
    std::string Action;
    std::string DistFromBB; // "dist_from_bb"
};

// One alert as every window sees it, read once for all of them.
struct TAlert
{
    TAlertFields Fields;
    // The window the alert is addressed to; -1 when "w_id" is not an integer.
    int WindowId = -1;
};

// Reads the payload of an alert text (its second line) into the alert.
void ReadAlert(const std::string &data, TAlert &alert);

// The second line of an alert text, cut at CR LF as the windows cut it: empty
// when the text holds no CR LF, the whole rest when no second CR LF follows.
std::string_view AlertPayload(std::string_view data);

// "w_id" as an integer: plain decimal digits with an optional sign, within 32
// bits; -1 for any other text.
int ParseWindowId(std::string_view text);

// Before: the text in front of the first separator; after: the text behind it.
// Not found: before is the whole text and after is empty.
void SplitAt(const std::string &separator, const std::string &text, std::string &before, std::string &after);

// Puts the percent-decoded name=value pairs of an "&"-separated payload into
// the table; a pair without "=" is skipped.
void ParsePayload(std::string_view text, tHashTable &table);

// Fills the fields from a payload line in one pass, without a table.
void ReadAlertFields(std::string_view payload, TAlertFields &fields);
