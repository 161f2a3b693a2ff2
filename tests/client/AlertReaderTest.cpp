/*
 * Checks that ReadAlert, reading an alert in one pass, gives the same window id and eight fields
 * as the long way, which splits the text at CR LF, parses the payload into a hash table and
 * fetches each key. Named cases spell out the expected result and are also compared with the long
 * way; a generated run feeds 20000 random payloads and near-miss times through both readers. Every
 * read goes into a TAlert that still holds earlier values, so a field the reader fails to reset
 * shows up as a mismatch.
 */
#include "AlertReader.h"
#include "StringStringHashtables.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace {

// An alert read the long way, step by step as a window reads it: cut at
// CR LF twice, every pair into a table, each key fetched from it.
struct TLongWay
{
    // Values follow the key order fetched below and the order Fields() passes them on, so the
    // three must change together.
    std::array<std::string, 8> Values;
    int WindowId = -1;
    TAlertFields Fields() const
    {
        // Passed in the member order of TAlertFields, with the w_id text first.
        return {Values[0], Values[1], Values[2], Values[3], Values[4], Values[5], Values[6], Values[7]};
    }
};

TLongWay ReadTheLongWay(const std::string &data)
{
    std::string first, rest, payload, ignored;
    // The first line is dropped; the cases expect a text without any CR LF to yield no fields and
    // id -1.
    SplitAt("\r\n", data, first, rest);
    SplitAt("\r\n", rest, payload, ignored);
    tHashTable table(0);
    ParsePayload(payload, table);
    TLongWay alert;
    // A key absent from the payload comes back empty, which the cases expect for every field the
    // text does not name.
    alert.Values = {table.Get("w_id"),       table.Get("symbol"),         table.Get("last"),
                    table.Get("prev_close"), table.Get("sma_divergence"), table.Get("time"),
                    table.Get("action"),     table.Get("dist_from_bb")};
    // The id is read from the fetched w_id text; the cases expect -1 for text that is empty, a
    // sign without digits, padded, or outside 32 bits, and accept a plus sign and leading zeros.
    alert.WindowId = ParseWindowId(alert.Values[0]);
    return alert;
}

void ExpectSameFields(const TAlertFields &actual, const TAlertFields &expected)
{
    // One check per field, so a failure names the field that differs.
    EXPECT_EQ(actual.WindowId, expected.WindowId);
    EXPECT_EQ(actual.Symbol, expected.Symbol);
    EXPECT_EQ(actual.Last, expected.Last);
    EXPECT_EQ(actual.PrevClose, expected.PrevClose);
    EXPECT_EQ(actual.SmaDivergence, expected.SmaDivergence);
    EXPECT_EQ(actual.Time, expected.Time);
    EXPECT_EQ(actual.Action, expected.Action);
    EXPECT_EQ(actual.DistFromBB, expected.DistFromBB);
}

struct ReadCase
{
    // Also used as the test's name, so it must be a valid identifier and unique among the cases.
    const char *Name;
    std::string Text;
    int WindowId;
    TAlertFields Fields; // w_id, symbol, last, prev_close, sma_divergence, time, action, dist_from_bb
};

class AlertReading : public ::testing::TestWithParam<ReadCase>
{
};

// What the one read gives, spelled out, and the same as the long way.
TEST_P(AlertReading, GivesWhatTheTableGives)
{
    const ReadCase &c = GetParam();
    TAlert alert;
    // Left from an earlier alert: every field is read afresh.
    alert.Fields = {"7", "OLD", "1", "2", "3", "10:00:00", "add", "4"};
    // Reads over the stale alert; the cases given {} expect all eight fields empty afterwards.
    ReadAlert(c.Text, alert);
    EXPECT_EQ(alert.WindowId, c.WindowId);
    ExpectSameFields(alert.Fields, c.Fields);
    // The long way must agree as well, so each case checks the reference reader along with the
    // one-pass reader.
    const TLongWay longWay = ReadTheLongWay(c.Text);
    EXPECT_EQ(alert.WindowId, longWay.WindowId);
    ExpectSameFields(alert.Fields, longWay.Fields());
}

// Wraps a payload in a first line and a closing CR LF, the framing both readers expect.
std::string Alert(const std::string &payload)
{
    return "CORVANE-main\r\n" + payload + "\r\n";
}

// The cases cover framing (no break, lone CR, long first line, line feed inside the payload),
// repeated names where the later pair wins even when its value is empty or its name encoded, pairs
// without an equals sign, escapes decoded only after splitting at & and =, lone or bad escapes,
// NUL bytes, names one byte off or in another case, and ids at the 32-bit limits.
INSTANTIATE_TEST_SUITE_P(
    Texts, AlertReading,
    ::testing::Values(
        ReadCase{"QuickStrike",
                 Alert("w_id=1&symbol=ABC&last=10.5&prev_close=10&sma_divergence=0.3&time=09%3A31%3A00"),
                 1,
                 {"1", "ABC", "10.5", "10", "0.3", "09:31:00", "", ""}},
        ReadCase{"Bollinger",
                 Alert("w_id=4&action=add&symbol=MSFT&last=2&prev_close=3&dist_from_bb=-1.50"),
                 4,
                 {"4", "MSFT", "2", "3", "", "", "add", "-1.50"}},
        ReadCase{"NoLineBreak", "w_id=1&symbol=ABC", -1, {}}, ReadCase{"EmptyText", "", -1, {}},
        ReadCase{"OnlyALineBreak", "\r\n", -1, {}},
        ReadCase{
            "NoSecondLineBreak", "CORVANE-main\r\nw_id=7&symbol=A", 7, {"7", "A", "", "", "", "", "", ""}},
        ReadCase{"ThirdLineIgnored", Alert("symbol=A") + "w_id=2\r\n", -1, {"", "A", "", "", "", "", "", ""}},
        ReadCase{"LoneCarriageReturnIsNoBreak",
                 "CORVANE-main\rw_id=2\r\nsymbol=A\r\n",
                 -1,
                 {"", "A", "", "", "", "", "", ""}},
        ReadCase{"FirstBreakEndsBeyondSixteenBytes",
                 "CORVANE-main-xy\r\nw_id=5\r\n",
                 5,
                 {"5", "", "", "", "", "", "", ""}},
        ReadCase{
            "LongFirstLine", "CORVANE-main-with-a-long-name\r\nw_id=6", 6, {"6", "", "", "", "", "", "", ""}},
        ReadCase{"LineFeedInsideThePayload",
                 "x\r\nw_id=3&symbol=A\nB\r\n",
                 3,
                 {"3", "A\nB", "", "", "", "", "", ""}},
        ReadCase{
            "LaterPairWins", Alert("w_id=1&symbol=A&w_id=2&symbol=B"), 2, {"2", "B", "", "", "", "", "", ""}},
        ReadCase{"LaterEncodedNameWins",
                 Alert("w_id=1&w%5fid=2&sym%62ol=X"),
                 2,
                 {"2", "X", "", "", "", "", "", ""}},
        ReadCase{
            "LaterEmptyValueWins", Alert("w_id=2&w_id=&symbol=A"), -1, {"", "A", "", "", "", "", "", ""}},
        ReadCase{"PairWithoutEqualsSkipped",
                 Alert("w_id=2&w_id&symbol&&=&"),
                 2,
                 {"2", "", "", "", "", "", "", ""}},
        ReadCase{"ValueKeepsFurtherEquals",
                 Alert("w_id=1&symbol=a=b=c"),
                 1,
                 {"1", "a=b=c", "", "", "", "", "", ""}},
        ReadCase{"EscapesDecodeAfterSplitting",
                 Alert("w_id=1&symbol=A%26w_id%3D2"),
                 1,
                 {"1", "A&w_id=2", "", "", "", "", "", ""}},
        ReadCase{"LoneAndBadPercentStay",
                 Alert("w_id=1&symbol=50%&last=%2&time=%zz%4"),
                 1,
                 {"1", "50%", "%2", "", "", "%zz%4", "", ""}},
        ReadCase{"TimeInLowerCaseEscapes",
                 Alert("w_id=1&time=09%3a30%3a00"),
                 1,
                 {"1", "", "", "", "", "09:30:00", "", ""}},
        ReadCase{"TimeWithOneMoreEscape",
                 Alert("w_id=1&time=0%39%3A30%3A0"),
                 1,
                 {"1", "", "", "", "", "09:30:0", "", ""}},
        ReadCase{"TimeWithALonePercent",
                 Alert("w_id=1&time=09%3A3%%3A00"),
                 1,
                 {"1", "", "", "", "", "09:3%:00", "", ""}},
        // Values are searched sixteen bytes at a time: an escape late in a
        // step, before its "&", must still be decoded.
        ReadCase{"EscapesLateInSixteenByteSteps",
                 Alert("w_id=1&symbol=ABCDEFGHIJ%2E&last=1&time=ABCDEFGHIJKLMNOPQRSTUVWXYZ%2E&action=x"),
                 1,
                 {"1", "ABCDEFGHIJ.", "1", "", "", "ABCDEFGHIJKLMNOPQRSTUVWXYZ.", "x", ""}},
        ReadCase{"PlusStaysPlus", Alert("w_id=+3&symbol=A+B"), 3, {"+3", "A+B", "", "", "", "", "", ""}},
        ReadCase{"NulByteKept",
                 Alert(std::string("w_id=1&symbol=A\0B", 17)),
                 1,
                 {"1", std::string_view("A\0B", 3), "", "", "", "", "", ""}},
        ReadCase{"EncodedNulInName", Alert("w_id%00=1&symbol=A"), -1, {"", "A", "", "", "", "", "", ""}},
        ReadCase{"NamesAreCaseSensitive", Alert("W_ID=2&Symbol=A&symbolx=B&last_=3"), -1, {}},
        ReadCase{"NamesOneByteOffKnownOnes",
                 Alert("w_idx=1&symbolx=A&sma_divergencex=1&prev_closed=2&dist_from_bbb=3&actions=x&lastx=1&"
                       "timex=2&symbol=B&w_i=2&symbo=C&sma_divergenc=4&prev_clos=5"),
                 -1,
                 {"", "B", "", "", "", "", "", ""}},
        ReadCase{"EncodedValueId", Alert("w_id=%32"), 2, {"2", "", "", "", "", "", "", ""}},
        ReadCase{"IdWithBlank", Alert("w_id=1%20"), -1, {"1 ", "", "", "", "", "", "", ""}},
        ReadCase{"NegativeId", Alert("w_id=-3"), -3, {"-3", "", "", "", "", "", "", ""}},
        ReadCase{"SignOnlyId", Alert("w_id=-"), -1, {"-", "", "", "", "", "", "", ""}},
        ReadCase{
            "LargestId", Alert("w_id=2147483647"), 2147483647, {"2147483647", "", "", "", "", "", "", ""}},
        ReadCase{"SmallestId",
                 Alert("w_id=-2147483648"),
                 -2147483647 - 1,
                 {"-2147483648", "", "", "", "", "", "", ""}},
        ReadCase{"IdBeyond32Bits", Alert("w_id=2147483648"), -1, {"2147483648", "", "", "", "", "", "", ""}},
        ReadCase{"HugeId", Alert("w_id=4294967297"), -1, {"4294967297", "", "", "", "", "", "", ""}},
        ReadCase{"EveryKey",
                 Alert("dist_from_bb=1e3&action=delete&time=t&sma_divergence=-0&prev_close=.5&last=5.&symbol="
                       "S&w_id=08"),
                 8,
                 {"08", "S", "5.", ".5", "-0", "t", "delete", "1e3"}}),
    [](const auto &info) { return std::string(info.param.Name); });

// A payload made of pieces that sit on the reader's paths: known and unknown
// names, encoded names, separators, escapes good and bad, line breaks, NUL,
// times in the server's form and just off it, long names and values.
std::string GeneratedPayload(std::mt19937 &random)
{
    // Pieces are joined with no separator, so names, escapes and line breaks land next to each
    // other in random combinations; the NUL piece is built from a count and a char because a
    // string literal would end at it.
    static const std::string Pieces[] = {"w_id",
                                         "w%5fid",
                                         "symbol",
                                         "symbolx",
                                         "sym",
                                         "last",
                                         "time",
                                         "prev_close",
                                         "sma_divergence",
                                         "dist_from_bb",
                                         "action",
                                         "a_rather_long_name",
                                         "=",
                                         "&",
                                         "%",
                                         "%3A",
                                         "%3a",
                                         "%zz",
                                         "%4",
                                         "\r",
                                         "\n",
                                         "\r\n",
                                         std::string(1, '\0'),
                                         "12.34",
                                         "0123456789abcdef",
                                         "09%3A30%3A00"};
    std::string payload;
    // Zero to 23 pieces, so an empty payload is among the inputs.
    const int count = static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) {
        // About one piece in eight is a single random byte, reaching bytes that no piece contains.
        if (random() % 8 == 0)
            payload += static_cast<char>(random() % 256);
        else
            payload += Pieces[random() % std::size(Pieces)];
    }
    return payload;
}

// A time value "hh%3Amm%3Ass" with one byte replaced, so that the escapes
// move, break or multiply.
std::string TimeNearlyAsSent(std::mt19937 &random)
{
    // Twelve bytes as in a well-formed time; one position gets one of seven bytes, e.g. putting z
    // in place of the 3 of the first escape gives "09%zA30%3A00", whose first escape no longer
    // decodes.
    std::string time = "09%3A30%3A00";
    static const char Bytes[] = "%3Aa0:z";
    // sizeof Bytes - 1 leaves out the terminating NUL; the new byte can equal the one it replaces,
    // so some values stay well-formed.
    time[random() % time.size()] = Bytes[random() % (sizeof Bytes - 1)];
    return "w_id=1&time=" + time;
}

// Generated payloads read as the long way reads them, each from a buffer
// of exactly its size so that a byte read beyond it is caught.
TEST(AlertReading, GeneratedPayloadsGiveWhatTheTableGives)
{
    // A fixed seed makes every run feed the same texts, so a failure repeats.
    std::mt19937 random(20240611);
    // Declared outside the loop, so each alert is read over the previous one's fields.
    TAlert alert;
    for (int i = 0; i < 20000; ++i) {
        // Every fourth text is a near-miss time; the rest are generated payloads.
        const std::string payload = i % 4 == 0 ? TimeNearlyAsSent(random) : GeneratedPayload(random);
        const std::string text = Alert(payload);
        // The view points at a heap copy of exactly the text's size rather than at text itself,
        // whose storage ends in a NUL that would mask a read past the end.
        const auto bytes = std::make_unique<char[]>(text.size());
        std::memcpy(bytes.get(), text.data(), text.size());
        ReadAlert(std::string_view(bytes.get(), text.size()), alert);
        const TLongWay longWay = ReadTheLongWay(text);
        // Attaches the payload to any failure reported below.
        SCOPED_TRACE(payload);
        EXPECT_EQ(alert.WindowId, longWay.WindowId);
        ExpectSameFields(alert.Fields, longWay.Fields());
        // Stops at the first mismatching text, so one mismatch does not produce thousands of
        // reports.
        if (HasFailure())
            break;
    }
}

} // namespace
