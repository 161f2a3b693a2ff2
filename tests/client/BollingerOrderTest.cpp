#include "BollingerOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TBollingerEntry Entry(const std::string &symbol, double distance)
{
    TBollingerEntry entry;
    entry.Symbol = symbol;
    entry.DistFromBB = distance;
    return entry;
}

// The placing rule word for word: append a new symbol, search from the front
// for the first entry that must follow (the old entry still in place), then
// remove the entry and insert the new one before the found entry.
std::vector<TBollingerEntry> PlacedByTheRule(std::vector<TBollingerEntry> list, int index,
                                             const TBollingerEntry &added)
{
    if (index == -1) {
        list.push_back(added);
        index = static_cast<int>(list.size()) - 1;
    }
    int found = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        if (MustFollowBollinger(list[i], added)) {
            found = static_cast<int>(i);
            break;
        }
    }
    if (found == index) {
        list[index] = added;
        return list;
    }
    const TBollingerEntry foundEntry = found == -1 ? TBollingerEntry() : list[found];
    list.erase(list.begin() + index);
    if (found == -1) {
        list.push_back(added);
    } else {
        const auto at = std::find_if(list.begin(), list.end(),
                                     [&](const TBollingerEntry &e) { return e.Symbol == foundEntry.Symbol; });
        list.insert(at, added);
    }
    return list;
}

std::string Describe(const std::vector<TBollingerEntry> &list)
{
    std::string text;
    for (const TBollingerEntry &e : list)
        text += e.Symbol.Text() + "(" + std::to_string(e.DistFromBB) + ") ";
    return text;
}

struct OrderCase
{
    const char *Name;
    std::vector<double> Distances; // of the listed symbols B, D, F, ...
};

class BollingerPlacing : public ::testing::TestWithParam<OrderCase>
{
};

// Every listed entry moved to every distance, and every new symbol added, on
// lists in order and out of it (NaN distances leave lists unordered).
TEST_P(BollingerPlacing, PutsEveryEntryWhereTheRuleSays)
{
    std::vector<TBollingerEntry> list;
    for (size_t i = 0; i < GetParam().Distances.size(); ++i)
        list.push_back(Entry(std::string(1, static_cast<char>('B' + 2 * i)), GetParam().Distances[i]));
    const double distances[] = {-4, -3, 2.5, 2.2, 2, 1, 0, NaN};
    for (double distance : distances) {
        for (int index = -1; index < static_cast<int>(list.size()); ++index) {
            for (const std::string newSymbol : {"A", "C", "Z"}) {
                const TBollingerEntry added =
                    Entry(index == -1 ? newSymbol : list[index].Symbol.Text(), distance);
                std::vector<TBollingerEntry> placed = list;
                PlaceBollingerEntry(placed, index, added);
                const std::vector<TBollingerEntry> expected = PlacedByTheRule(list, index, added);
                SCOPED_TRACE(Describe(list) + "<- " + added.Symbol.Text() + " " + std::to_string(distance));
                ASSERT_EQ(placed.size(), expected.size());
                for (size_t i = 0; i < placed.size(); ++i) {
                    EXPECT_EQ(placed[i].Symbol, expected[i].Symbol) << "row " << i;
                    EXPECT_EQ(std::isnan(placed[i].DistFromBB), std::isnan(expected[i].DistFromBB));
                    if (!std::isnan(expected[i].DistFromBB)) {
                        EXPECT_EQ(placed[i].DistFromBB, expected[i].DistFromBB);
                    }
                }
                if (index != -1)
                    break; // the symbol is the listed one
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, BollingerPlacing,
                         ::testing::Values(OrderCase{"Empty", {}}, OrderCase{"One", {2}},
                                           OrderCase{"Ordered", {-3, 2.5, 2, 1}},
                                           OrderCase{"EqualDistances", {2, -2, 2, 2}},
                                           OrderCase{"WithNaN", {3, NaN, 1, 2}},
                                           OrderCase{"OutOfOrder", {1, 3, 0, 2, -4}}),
                         [](const auto &info) { return std::string(info.param.Name); });

// Long random streams of adds and deletes, as a window files them: the list
// placed by halving while it is known to be in order matches the one placed
// by the search from the front, step for step, and is in order whenever it
// is said to be.
struct StreamCase
{
    const char *Name;
    double NaNShare; // of the added distances
    int Symbols;
    bool LongNames = false; // every other symbol longer than its inline room
};

class BollingerOrderedPlacing : public ::testing::TestWithParam<StreamCase>
{
};

TEST_P(BollingerOrderedPlacing, MatchesTheSearchFromTheFront)
{
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto random = [&state](int below) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(below));
    };
    std::vector<TBollingerEntry> searched, halved;
    bool ordered = true;
    const auto inOrder = [](const std::vector<TBollingerEntry> &list) {
        for (size_t i = 0; i + 1 < list.size(); ++i)
            if (std::isnan(list[i].DistFromBB) || std::isnan(list[i + 1].DistFromBB) ||
                MustFollowBollinger(list[i], list[i + 1]))
                return false;
        return list.empty() || !std::isnan(list.back().DistFromBB);
    };
    for (int step = 0; step < 20000; ++step) {
        const int number = random(GetParam().Symbols);
        const std::string symbol =
            (GetParam().LongNames && number % 2 ? std::string(17, 'L') : "S") + std::to_string(number);
        const int index = FindBollingerSymbol(searched, symbol);
        ASSERT_EQ(FindBollingerSymbol(halved, symbol), index);
        if (random(4) == 0) {
            if (index == -1)
                continue;
            searched.erase(searched.begin() + index);
            halved.erase(halved.begin() + index);
        } else {
            // Few distinct distances, so ties are common; some negative.
            const bool nan = random(1000) < GetParam().NaNShare * 1000;
            const TBollingerEntry added = Entry(symbol, nan ? NaN : (random(21) - 10) / 4.0);
            PlaceBollingerEntry(searched, index, added);
            ordered = PlaceBollingerEntry(halved, index, added, ordered);
        }
        if (halved.empty())
            ordered = true;
        SCOPED_TRACE("step " + std::to_string(step) + ": " + Describe(searched));
        ASSERT_EQ(Describe(halved), Describe(searched));
        if (ordered) {
            ASSERT_TRUE(inOrder(halved));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, BollingerOrderedPlacing,
                         ::testing::Values(StreamCase{"NumbersOnly", 0, 40}, StreamCase{"FewSymbols", 0, 3},
                                           StreamCase{"SomeNaN", 0.01, 40}, StreamCase{"ManyNaN", 0.3, 10},
                                           StreamCase{"LongNames", 0.01, 40, true}),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST(BollingerSymbols, AreFoundExactlyAndFirst)
{
    const std::vector<TBollingerEntry> list = {Entry("AB", 1), Entry("A", 1), Entry("", 1), Entry("ab", 1),
                                               Entry("A", 2)};
    EXPECT_EQ(FindBollingerSymbol(list, "A"), 1);
    EXPECT_EQ(FindBollingerSymbol(list, "AB"), 0);
    EXPECT_EQ(FindBollingerSymbol(list, "ab"), 3);
    EXPECT_EQ(FindBollingerSymbol(list, ""), 2);
    EXPECT_EQ(FindBollingerSymbol(list, "Ab"), -1);
    EXPECT_EQ(FindBollingerSymbol(list, std::string("A\0", 2)), -1);
    EXPECT_EQ(FindBollingerSymbol({}, "A"), -1);

    // Beyond the inline room the whole text still decides.
    const std::string longer(40, 'L');
    const std::vector<TBollingerEntry> longList = {Entry(longer + "A", 1), Entry(longer + "B", 1),
                                                   Entry(longer.substr(0, 16), 1),
                                                   Entry(longer.substr(0, 17), 1)};
    EXPECT_EQ(FindBollingerSymbol(longList, longer + "B"), 1);
    EXPECT_EQ(FindBollingerSymbol(longList, longer.substr(0, 17)), 3);
    EXPECT_EQ(FindBollingerSymbol(longList, longer.substr(0, 16)), 2);
    EXPECT_EQ(FindBollingerSymbol(longList, longer), -1);
}

// A symbol text must behave as the std::string it replaces, on either side of
// its inline room, through copies, moves and reassignment.
TEST(BollingerSymbols, TextBehavesAsAString)
{
    const std::vector<std::string> texts = {"",
                                            "A",
                                            "BRK.B",
                                            std::string("A\0", 2),
                                            std::string(15, 'X'),
                                            std::string(16, 'X'),
                                            std::string(17, 'X'),
                                            std::string(16, 'X') + "Y",
                                            std::string(40, 'Z')};
    for (const std::string &a : texts) {
        for (const std::string &b : texts) {
            SCOPED_TRACE("'" + a + "' and '" + b + "'");
            const TSymbolText left(a);
            TSymbolText right(b);
            EXPECT_EQ(left == right, a == b);
            EXPECT_EQ(left <=> right, a <=> b);
            TSymbolText assigned = left;
            assigned = right; // over a text of the other kind
            EXPECT_EQ(assigned.View(), b);
            TSymbolText moved = std::move(assigned);
            EXPECT_EQ(moved.View(), b);
            EXPECT_TRUE(assigned == TSymbolText()); // a moved-from text is left empty
            assigned = std::move(moved);
            EXPECT_EQ(assigned, right);
            right = right.View().substr(right.size() / 2); // from its own room
            EXPECT_EQ(right.View(), b.substr(b.size() / 2));
            EXPECT_EQ(right == TSymbolText(b.substr(b.size() / 2)), true);
        }
    }
}

} // namespace
