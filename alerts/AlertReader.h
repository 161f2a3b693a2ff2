#pragma once

#include <array>
#include <string>
#include <string_view>

class tHashTable;

// The payload values the windows read, as ParsePayload into a table and a
// Get of each key give them: percent-decoded, a later pair replacing an
// earlier one, a missing key empty. They are views into the payload read,
// or, for a value that had to be decoded, into the room it was read with:
// valid while both are.
struct TAlertFields
{
    std::string_view WindowId; // "w_id"
    std::string_view Symbol;
    std::string_view Last;
    std::string_view PrevClose;
    std::string_view SmaDivergence;
    std::string_view Time;
    std::string_view Action;
    std::string_view DistFromBB; // "dist_from_bb"
};

// Room for the decoded values, one per field in the order above; kept from
// one read to the next, its buffers are reused.
using TDecodedValues = std::array<std::string, 8>;

// One alert as every window sees it, read once for all of them. Its fields
// point into itself and into the text it was read from, so it is neither
// copied nor moved.
struct TAlert
{
    TAlert() = default;
    TAlert(const TAlert &) = delete;
    TAlert &operator=(const TAlert &) = delete;

    TAlertFields Fields;
    // The window the alert is addressed to; -1 when "w_id" is not an integer.
    int WindowId = -1;
    TDecodedValues Decoded;
};

// Reads the payload of an alert text (its second line) into the alert; its
// fields are valid while data is.
void ReadAlert(std::string_view data, TAlert &alert);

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
void ReadAlertFields(std::string_view payload, TAlertFields &fields, TDecodedValues &decoded);
