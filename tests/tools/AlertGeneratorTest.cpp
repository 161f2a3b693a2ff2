/*
 * Tests TAlertGenerator, a seeded source of demo alerts for windows 1 to 8, and the formatting
 * those alerts use. FormatAlert writes an alert as text whose values are URL-encoded, and
 * CheckAlertText checks that text and parses it into a payload. Windows 1, 2, 7 and 8 carry
 * strikes and breaks whose SmaDivergence sign depends on the window. Windows 3 to 6 are Bollinger
 * lists by exchange and side, with add and delete actions and symbols that can also lapse. The
 * generator exposes LiveSymbols, Price, PrevClose, Count and SimulatedSeconds, so after each Next
 * the tests compare the alert with the generator's own state.
 */
#include "AlertGenerator.h"
#include "DemoProtocol.h"
#include "RowName.h"
#include "UrlEncode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

namespace {

struct TEncodeCase
{
    const char *Name;
    std::string Input;
    std::string Expected;
};

PRINTS_AS_NAME(TEncodeCase)

class PercentEncodeTest : public ::testing::TestWithParam<TEncodeCase>
{
};

TEST_P(PercentEncodeTest, EncodesEveryByteButTheUnreserved)
{
    // The same encoder as UrlEncodeTest, checked here on alert values such as times and line
    // breaks.
    EXPECT_EQ(UrlEncode(GetParam().Input), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PercentEncodeTest,
                         ::testing::Values(TEncodeCase{"Empty", "", ""},
                                           TEncodeCase{"Unreserved", "AZaz09-_.~", "AZaz09-_.~"},
                                           TEncodeCase{"PairSeparators", "a&b=c", "a%26b%3Dc"},
                                           TEncodeCase{"Time", "09:31:00", "09%3A31%3A00"},
                                           TEncodeCase{"PlusSpaceSlashPercent", "+ /%", "%2B%20%2F%25"},
                                           TEncodeCase{"LineBreak", "a\r\nb", "a%0D%0Ab"},
                                           TEncodeCase{"NulByte", std::string("a\0b", 3), "a%00b"},
                                           TEncodeCase{"HighBytesUpperCaseHex", "\xC3\xA9\xFF", "%C3%A9%FF"}),
                         RowName);

struct TNumberCase
{
    const char *Name;
    double Value;
    std::string Expected;
};

PRINTS_AS_NAME(TNumberCase)

class FormatNumberTest : public ::testing::TestWithParam<TNumberCase>
{
};

TEST_P(FormatNumberTest, TwoDecimalsWithPoint)
{
    // Rounds to two decimals with a point. -0.001 rounds to zero and shows no minus sign.
    EXPECT_EQ(TAlertGenerator::FormatNumber(GetParam().Value), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatNumberTest,
                         ::testing::Values(TNumberCase{"Whole", 12, "12.00"},
                                           TNumberCase{"Half", 1.5, "1.50"},
                                           TNumberCase{"RoundsUp", 10.456, "10.46"},
                                           TNumberCase{"Negative", -2.5, "-2.50"},
                                           TNumberCase{"TinyNegativeIsZero", -0.001, "0.00"},
                                           TNumberCase{"Large", 4321.1, "4321.10"}),
                         RowName);

TEST(AlertGeneratorTime, FormatsTwoDigitFields)
{
    EXPECT_EQ(TAlertGenerator::FormatTime(0), "00:00:00");
    // 9 * 3600 + 5 * 60 + 7 = 32707 seconds gives 09:05:07.
    EXPECT_EQ(TAlertGenerator::FormatTime(9 * 3600 + 5 * 60 + 7), "09:05:07");
    EXPECT_EQ(TAlertGenerator::FormatTime(86399), "23:59:59");
}

TEST(AlertGeneratorTime, TimeOfDayReachesTheAlertsWithoutChangingTheStream)
{
    // Both use seed 5. Setting the time on a alone must not change what its stream draws.
    TAlertGenerator a(5), b(5);
    a.SetTimeOfDay(14 * 3600 + 2 * 60 + 9);
    for (int i = 0; i < 200; ++i) {
        const TDemoAlert first = a.Next(), second = b.Next();
        EXPECT_EQ(first.Symbol, second.Symbol);
        EXPECT_EQ(first.Last, second.Last);
        // Only alerts that carry a time are checked.
        if (!first.Time.empty()) {
            EXPECT_EQ(first.Time, "14:02:09");
            // The colons are sent as %3A, and the field ends with CRLF.
            EXPECT_NE(TAlertGenerator::FormatAlert(first).find("time=14%3A02%3A09\r\n"), std::string::npos);
        }
    }
}

TEST(AlertGeneratorSymbols, AboutTwoHundredDistinctTickers)
{
    const auto &symbols = TAlertGenerator::Symbols();
    // Exactly 200 symbols, none repeated, each made of upper-case letters and dots.
    EXPECT_EQ(symbols.size(), 200u);
    EXPECT_EQ(std::set<std::string>(symbols.begin(), symbols.end()).size(), symbols.size());
    for (const std::string &symbol : symbols)
        EXPECT_EQ(symbol.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ."), std::string::npos) << symbol;
}

TEST(AlertGeneratorStream, SameSeedSameStreamOtherSeedOtherStream)
{
    TAlertGenerator a(42), b(42), c(43);
    int differences = 0;
    for (int i = 0; i < 5000; ++i) {
        const std::string text = a.NextAlert();
        ASSERT_EQ(text, b.NextAlert()) << "alert " << i;
        // The comparison adds 1 whenever seed 43's alert differs.
        differences += text != c.NextAlert();
    }
    EXPECT_GT(differences, 4000);
    EXPECT_EQ(a.Count(), 5000u);
}

TEST(AlertGeneratorStream, EveryAlertIsWellFormedAndEveryWindowIsServed)
{
    TAlertGenerator generator;
    std::map<int, int> perWindow;
    std::set<std::string> actions;
    int flat = 0;
    for (int i = 0; i < 20000; ++i) {
        const TDemoAlert alert = generator.Next();
        // Counts alerts whose SmaDivergence is exactly zero.
        flat += alert.SmaDivergence == 0;
        std::map<std::string, std::string> payload;
        const std::string text = TAlertGenerator::FormatAlert(alert);
        // CheckAlertText returns an empty string for valid text and fills the payload map.
        ASSERT_EQ(CheckAlertText(text, &payload), "") << text;
        EXPECT_EQ(payload["w_id"], std::to_string(alert.WindowId));
        EXPECT_EQ(payload["symbol"], alert.Symbol);
        ++perWindow[alert.WindowId];
        actions.insert(alert.Action);
        // Strikes and breaks point the way their window says.
        if (alert.WindowId == 1 || alert.WindowId == 7) {
            EXPECT_LE(alert.SmaDivergence, 0) << text;
        } else if (alert.WindowId == 2 || alert.WindowId == 8) {
            EXPECT_GE(alert.SmaDivergence, 0) << text;
        }
    }
    // Only a price at its floor of 1.00 can strike without moving.
    EXPECT_LT(flat, 20);
    for (int window = 1; window <= 8; ++window)
        EXPECT_GT(perWindow[window], 1000) << "window " << window;
    // Bollinger alerts always carry an action, so empty actions come from the other windows.
    EXPECT_EQ(actions, (std::set<std::string>{"", "add", "delete"}));
}

// What one Bollinger window of the client would see, step by step.
struct TBollingerCounts
{
    // An add of a symbol that was not live in the window.
    int NewSymbols = 0;
    // A refresh of a live symbol whose last price, previous close or band distance changed.
    int Moves = 0;
    // A refresh of a live symbol with all three values unchanged.
    int UnchangedRefreshes = 0;
    // A delete alert for a live symbol.
    int Deletes = 0;
    // A symbol that left LiveSymbols without a delete alert for it.
    int Lapses = 0;
};

TEST(AlertGeneratorBollinger, RowsAreAddedMovedRefreshedDeletedAndLapse)
{
    TAlertGenerator generator(7);
    std::map<int, TBollingerCounts> counts;
    // Last values sent per window and symbol, and the alert count of the last refresh.
    std::map<int, std::map<std::string, TDemoAlert>> shown;
    std::map<int, std::map<std::string, std::uint64_t>> refreshed;
    std::uint64_t longestGap = 0;

    for (int i = 0; i < 40000; ++i) {
        // A snapshot taken before Next, so each alert can be judged against what was live when it
        // was made.
        std::map<int, std::vector<std::string>> before;
        for (int w = 3; w <= 6; ++w)
            before[w] = generator.LiveSymbols(w);
        const TDemoAlert alert = generator.Next();
        const int w = alert.WindowId;
        if (w >= 3 && w <= 6) {
            ASSERT_FALSE(alert.Action.empty());
            // Long lists lie below the band, short lists above it.
            if (w == 3 || w == 5)
                EXPECT_LT(alert.DistFromBB, 0);
            else
                EXPECT_GT(alert.DistFromBB, 0);
            const auto index = std::find(TAlertGenerator::Symbols().begin(), TAlertGenerator::Symbols().end(),
                                         alert.Symbol) -
                               TAlertGenerator::Symbols().begin();
            // Windows 3 and 4 take Nasdaq symbols and 5 and 6 the others.
            EXPECT_EQ(TAlertGenerator::IsNasdaq(static_cast<int>(index)), w == 3 || w == 4) << alert.Symbol;

            const bool wasLive =
                std::find(before[w].begin(), before[w].end(), alert.Symbol) != before[w].end();
            auto &seen = shown[w];
            if (alert.Action == "delete") {
                EXPECT_TRUE(wasLive) << "delete of a symbol that is not live: " << alert.Symbol;
                ++counts[w].Deletes;
                seen.erase(alert.Symbol);
                refreshed[w].erase(alert.Symbol);
            } else if (!wasLive) {
                ++counts[w].NewSymbols;
            } else {
                const TDemoAlert &old = seen[alert.Symbol];
                if (old.Last == alert.Last && old.PrevClose == alert.PrevClose &&
                    old.DistFromBB == alert.DistFromBB)
                    ++counts[w].UnchangedRefreshes;
                else
                    ++counts[w].Moves;
            }
            if (alert.Action == "add") {
                seen[alert.Symbol] = alert;
                // Records the alert count at this add, for the gap check below.
                refreshed[w][alert.Symbol] = generator.Count();
            }
        }
        for (int v = 3; v <= 6; ++v) {
            const std::vector<std::string> after = generator.LiveSymbols(v);
            // A list never holds more than 14 symbols.
            EXPECT_LE(after.size(), 14u);
            for (const std::string &symbol : before[v]) {
                const bool gone = std::find(after.begin(), after.end(), symbol) == after.end();
                // A symbol that vanished without this alert deleting it counts as a lapse.
                if (gone && !(v == w && alert.Action == "delete" && alert.Symbol == symbol)) {
                    ++counts[v].Lapses;
                    shown[v].erase(symbol);
                    refreshed[v].erase(symbol);
                }
            }
            // The gap is measured from each live symbol's last add.
            for (const std::string &symbol : after)
                longestGap = std::max(longestGap, generator.Count() - refreshed[v][symbol]);
        }
        // A symbol sits on at most one side of the band of its exchange.
        for (int first : {3, 5}) {
            const auto a = generator.LiveSymbols(first), b = generator.LiveSymbols(first + 1);
            for (const std::string &symbol : a)
                EXPECT_EQ(std::find(b.begin(), b.end(), symbol), b.end()) << symbol;
        }
    }
    for (int w = 3; w <= 6; ++w) {
        SCOPED_TRACE("window " + std::to_string(w));
        EXPECT_GT(counts[w].NewSymbols, 50);
        // Refreshes must mostly move the row, yet unchanged refreshes must occur too.
        EXPECT_GT(counts[w].Moves, counts[w].UnchangedRefreshes);
        EXPECT_GT(counts[w].UnchangedRefreshes, 50);
        EXPECT_GT(counts[w].Deletes, 50);
        EXPECT_GT(counts[w].Lapses, 50);
    }
    // Rows meant to stay are refreshed well inside the client's two minutes
    // at the default 8 alerts per second (960 alerts).
    EXPECT_LT(longestGap, 960u);
}

// The market as a client sees it over a long stream: every alert quotes the
// symbol's one current price, lists of an exchange never share a symbol,
// strikes and breaks point their window's way, breaks are five-minute extremes.
TEST(AlertGeneratorMarket, HoldsTogetherOverALongStream)
{
    TAlertGenerator generator(11);
    const std::vector<std::string> &symbols = TAlertGenerator::Symbols();
    // What each Bollinger window shows: symbol -> last price in its row.
    std::map<int, std::map<std::string, double>> rows;
    std::map<std::string, double> quoted;
    // Per symbol, the (simulated second, price) pairs quoted within the break span.
    std::map<std::string, std::deque<std::pair<double, double>>> seen;
    std::string previousSymbol;
    int breaks = 0, crossings = 0;

    for (int i = 0; i < 100000; ++i) {
        const TDemoAlert alert = generator.Next();
        const int index = TAlertGenerator::SymbolIndex(alert.Symbol);
        ASSERT_GE(index, 0) << alert.Symbol;
        const double now = generator.SimulatedSeconds();

        // A new step: every row of the symbol quoted before shows its one price.
        if (alert.Symbol != previousSymbol && !previousSymbol.empty()) {
            // The moment the stream turns to another symbol, each row holding the previous symbol
            // must show the price it was last quoted at.
            for (const auto &[window, list] : rows) {
                const auto row = list.find(previousSymbol);
                if (row != list.end())
                    ASSERT_EQ(row->second, quoted[previousSymbol])
                        << previousSymbol << " in window " << window << " at alert " << i;
            }
        }
        previousSymbol = alert.Symbol;
        // Each alert quotes the generator's current price and previous close for the symbol.
        ASSERT_EQ(alert.Last, generator.Price(index)) << "alert " << i;
        ASSERT_EQ(alert.PrevClose, generator.PrevClose(index)) << "alert " << i;
        quoted[alert.Symbol] = alert.Last;

        auto &history = seen[alert.Symbol];
        // Drops prices older than BreakSpanSeconds, so the remainder is the span a break must
        // beat.
        while (!history.empty() && history.front().first < now - TAlertGenerator::BreakSpanSeconds)
            history.pop_front();
        switch (alert.WindowId) {
        case 1:
            ASSERT_LT(alert.SmaDivergence, 0) << "alert " << i;
            break;
        case 2:
            ASSERT_GT(alert.SmaDivergence, 0) << "alert " << i;
            break;
        case 7:
        case 8:
            ++breaks;
            ASSERT_TRUE(alert.WindowId == 7 ? alert.SmaDivergence < 0 : alert.SmaDivergence > 0)
                << "alert " << i;
            // Prices from the same simulated second are skipped. A break must be strictly below
            // (7) or above (8) every earlier price in the span.
            for (const auto &[when, price] : history)
                if (when < now)
                    ASSERT_TRUE(alert.WindowId == 7 ? alert.Last < price : alert.Last > price)
                        << alert.Symbol << " break at " << alert.Last << " against " << price << " seen at "
                        << when << " s, alert " << i;
            break;
        default: {
            // Pairs 3 with 4 and 5 with 6: (3 - 3) ^ 1 = 1 gives 4, and (5 - 3) ^ 1 = 3 gives 6.
            const int sibling = ((alert.WindowId - 3) ^ 1) + 3;
            ASSERT_EQ(TAlertGenerator::IsNasdaq(index), alert.WindowId <= 4) << alert.Symbol;
            if (alert.Action == "delete") {
                // A delete must remove exactly one row the client holds.
                ASSERT_EQ(rows[alert.WindowId].erase(alert.Symbol), 1u) << "alert " << i;
            } else {
                // Adding a new row while the symbol sits in the other side's list fails at once.
                if (!rows[alert.WindowId].count(alert.Symbol) && rows[sibling].count(alert.Symbol))
                    FAIL() << alert.Symbol << " added to window " << alert.WindowId << " while live in "
                           << sibling << ", alert " << i;
                // Counts refreshes while the symbol is live on the other side, which must never
                // happen.
                crossings += rows[sibling].count(alert.Symbol) > 0;
                rows[alert.WindowId][alert.Symbol] = alert.Last;
            }
        }
        }
        // Appended after the checks, so a break is never compared with its own price.
        history.emplace_back(now, alert.Last);

        // Rows the market let lapse leave the client's view too.
        for (int w = 3; w <= 6; ++w) {
            const std::vector<std::string> live = generator.LiveSymbols(w);
            // Rows whose symbol left LiveSymbols are dropped, as the client's would lapse.
            for (auto row = rows[w].begin(); row != rows[w].end();)
                row = std::find(live.begin(), live.end(), row->first) == live.end() ? rows[w].erase(row)
                                                                                    : std::next(row);
        }
    }
    EXPECT_GT(breaks, 5000);
    EXPECT_EQ(crossings, 0);
    // Over 100000 alerts every one of the 200 symbols is quoted at least once.
    EXPECT_EQ(symbols.size(), quoted.size()) << "every symbol trades";
}

} // namespace
