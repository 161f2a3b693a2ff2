/*
 * Tests TSharedList with an item type that counts its instances and detects misuse. One set of
 * tests runs random insertions, copies, moves, clears and edits on four lists and compares each
 * list with a plain vector after every step. A second pair of tests checks two cases directly: a
 * throwing copy leaves the list unchanged and still sharing, and storage holds no items in unused
 * slots. TCounted's static counters are shared by every test and are reset at each test's start.
 * At the end, no live items and no faults must remain.
 */
#include "SharedList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// Thrown only by CountCopy, so a test catches just the failure it injected.
struct TCopyFailed
{
};

// An item that counts its lives, notices a use of a slot that holds no item
// (or a second destruction), and throws on a chosen copy.
struct TCounted
{
    // Raised in every constructor and lowered in the destructor; zero after the lists are gone
    // means each item made was destroyed.
    static inline long Live = 0;
    // Counts uses of an object whose Mark is not AliveMark, i.e. a slot never constructed or
    // already destroyed.
    static inline long Faults = 0;
    // Copies left before one throws; negative: none throws.
    static inline int CopiesBeforeThrow = -1;
    static constexpr unsigned AliveMark = 0xA11CEu;

    explicit TCounted(int value) : Value(value) { ++Live; }
    // Copies count toward the injected throw; moves are noexcept and never throw.
    TCounted(const TCounted &other) : Value(other.Value)
    {
        Check(other);
        CountCopy();
        ++Live;
    }
    TCounted(TCounted &&other) noexcept : Value(other.Value)
    {
        Check(other);
        ++Live;
    }
    // Assignment checks the target too, so assigning into a raw, unconstructed slot counts a
    // fault.
    TCounted &operator=(const TCounted &other)
    {
        Check(*this);
        Check(other);
        CountCopy();
        Value = other.Value;
        return *this;
    }
    TCounted &operator=(TCounted &&other) noexcept
    {
        Check(*this);
        Check(other);
        Value = other.Value;
        return *this;
    }
    // The mark is cleared after the check, so a second destruction of the same object is counted.
    ~TCounted()
    {
        Check(*this);
        Mark = 0;
        --Live;
    }

    static void Check(const TCounted &item)
    {
        if (item.Mark != AliveMark)
            ++Faults;
    }
    static void CountCopy()
    {
        // Example with 2: the first copy sees 2 and leaves 1, the second leaves 0, and the third
        // sees 0, throws and leaves -1, so no later copy throws.
        if (CopiesBeforeThrow >= 0 && CopiesBeforeThrow-- == 0)
            throw TCopyFailed();
    }

    int Value;
    // volatile keeps the destructor's store of zero from being dropped as a dead write.
    volatile unsigned Mark = AliveMark;
};

using TCountedList = TSharedList<TCounted>;

std::vector<int> Values(const TCountedList &list)
{
    std::vector<int> values;
    for (const TCounted &item : list)
        values.push_back(item.Value);
    return values;
}

// Checks every way of reading the list (size, empty, range-for, indexing, iterator difference,
// begin()[n]), and that at() one past the end throws out_of_range.
void ExpectSame(const TCountedList &list, const std::vector<int> &expected, const std::string &where)
{
    ASSERT_EQ(list.size(), expected.size()) << where;
    EXPECT_EQ(list.empty(), expected.empty()) << where;
    EXPECT_EQ(Values(list), expected) << where;
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(list[i].Value, expected[i]) << where << " item " << i;
    EXPECT_EQ(list.end() - list.begin(), static_cast<std::ptrdiff_t>(expected.size())) << where;
    if (!expected.empty()) {
        EXPECT_EQ(list.begin()[static_cast<std::ptrdiff_t>(expected.size()) - 1].Value, expected.back())
            << where;
    }
    EXPECT_THROW(list.at(expected.size()), std::out_of_range) << where;
}

struct TSequenceCase
{
    const char *Name;
    unsigned Seed;
    int Steps;
    std::vector<std::size_t> Limits; // maxCount of each insertion, chosen at random
    int CopyPercent;                 // one list becomes a copy of another
    int ClearPercent;
    int EditPercent;  // an item changed or removed through Edit, or the items read through Items
    int ThrowPercent; // an operation runs with one of its next copies throwing
    bool GridShare;   // list 1 takes a share of list 0 after each of its insertions, as a grid does
};

// Lets gtest print a case by its name.
void PrintTo(const TSequenceCase &c, std::ostream *out)
{
    *out << c.Name;
}

class SharedListSequenceTest : public ::testing::TestWithParam<TSequenceCase>
{
protected:
    // The counters are static and outlive each test, so each case starts from zero.
    void SetUp() override
    {
        TCounted::Live = 0;
        TCounted::Faults = 0;
        TCounted::CopiesBeforeThrow = -1;
    }
    // Also resets the throw after an early return, so a later test does not inherit an armed copy.
    void TearDown() override { TCounted::CopiesBeforeThrow = -1; }
};

// Random insertions, copies, clears and edits on a few lists, each checked
// against a vector after every step; every item made is destroyed once.
TEST_P(SharedListSequenceTest, MatchesVectorsAndDestroysEveryItemOnce)
{
    const TSequenceCase &c = GetParam();
    constexpr std::size_t ListCount = 4;
    std::vector<TCountedList> lists(ListCount);
    std::vector<std::vector<int>> expected(ListCount);
    std::mt19937 random(c.Seed);
    // roll is true with the given percent chance; pick gives a value in [0, n).
    const auto roll = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    // The largest limit sets the bound on live items checked after each step.
    const std::size_t largest = *std::max_element(c.Limits.begin(), c.Limits.end());
    int next = 0;

    for (int step = 0; step < c.Steps; ++step) {
        // With a grid, every step works on list 0, and list 1 follows it by taking a share after
        // each insertion.
        const std::size_t target = c.GridShare ? 0 : pick(ListCount);
        const bool throws = roll(c.ThrowPercent);
        // Between 0 and 3 copies succeed before one throws; an operation that copies less never
        // throws, which is why only the reverse is checked below.
        TCounted::CopiesBeforeThrow = throws ? static_cast<int>(pick(4)) : -1;
        std::vector<int> &model = expected[target];
        // Kept so the model can be put back if the operation throws: the list must then read
        // exactly as before.
        const std::vector<int> before = model;
        bool threw = false;
        try {
            if (roll(c.CopyPercent)) {
                const std::size_t source = pick(ListCount);
                // One in four copies from another list is a move instead, and the source's model
                // is emptied to match.
                if (source != target && random() % 4 == 0) {
                    // A list moved from is empty and takes new items.
                    lists[target] = std::move(lists[source]);
                    model = expected[source];
                    expected[source].clear();
                } else {
                    lists[target] = lists[source];
                    model = expected[source];
                    // A copy of a non-empty list has to share its source's storage.
                    EXPECT_TRUE(model.empty() || lists[target].SharesWith(lists[source])) << "step " << step;
                }
            } else if (roll(c.ClearPercent)) {
                lists[target].clear();
                model.clear();
            } else if (roll(c.EditPercent)) {
                switch (pick(3)) {
                case 0:
                    EXPECT_EQ(lists[target].Items().size(), model.size());
                    break;
                case 1:
                    if (!model.empty()) {
                        const std::size_t index = pick(model.size());
                        // The checks after the step run over all four lists, so an edit through
                        // Edit must not show in any list that shared with this one.
                        lists[target].Edit()[index].Value = -step;
                        model[index] = -step;
                    }
                    break;
                default:
                    if (!model.empty()) {
                        std::vector<TCounted> &items = lists[target].Edit();
                        items.erase(items.begin());
                        model.erase(model.begin());
                    }
                    break;
                }
            } else {
                // Limits are drawn per insertion, so a limit below the current size trims the
                // oldest items. Example: limit 0 leaves the list empty.
                const std::size_t limit = c.Limits[pick(c.Limits.size())];
                const int value = next++;
                // Half the insertions use the const reference overload, which has to copy and so
                // can meet the injected throw.
                if (random() % 2)
                    lists[target].InsertFront(TCounted(value), limit);
                else
                    lists[target].InsertFront(static_cast<const TCounted &>(TCounted(value)), limit);
                model.insert(model.begin(), value);
                model.resize(std::min(model.size(), limit));
                if (c.GridShare) {
                    lists[1] = lists[0];
                    expected[1] = model;
                }
            }
        } catch (const TCopyFailed &) {
            threw = true;
            // Restores the model to match the unchanged list.
            model = before;
        }
        TCounted::CopiesBeforeThrow = -1;
        EXPECT_TRUE(throws || !threw) << "step " << step;
        for (std::size_t i = 0; i < ListCount; ++i)
            ExpectSame(lists[i], expected[i], "step " + std::to_string(step) + " list " + std::to_string(i));
        // Each list holds at most two runs of its items, each at most twice
        // as long as the list may be: dropped items do not pile up.
        ASSERT_LE(TCounted::Live, static_cast<long>(ListCount * 5 * (largest + 16))) << "step " << step;
        ASSERT_EQ(TCounted::Faults, 0) << "step " << step;
        // ASSERT in ExpectSame only leaves that helper, so the step loop must stop here.
        if (HasFatalFailure())
            return;
    }
    // Destroying the lists must bring every count of live items back to zero.
    lists.clear();
    EXPECT_EQ(TCounted::Live, 0);
    EXPECT_EQ(TCounted::Faults, 0);
}

// Fields run name, seed, steps, limits, then copy, clear, edit and throw percents, then the grid
// flag.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SharedListSequenceTest,
    ::testing::Values(TSequenceCase{"WindowAndGrid", 1, 4000, {1000}, 0, 0, 0, 0, true},
                      TSequenceCase{"WindowAndGridAtASmallLimit", 2, 3000, {5}, 0, 0, 0, 0, true},
                      TSequenceCase{"OnlyInsertions", 3, 3000, {40}, 0, 0, 0, 0, false},
                      TSequenceCase{"SmallLimitsAndCopies", 4, 3000, {1, 2, 3, 5}, 20, 2, 0, 0, false},
                      TSequenceCase{
                          "ChangingLimits", 5, 3000, {0, 1, 7, 16, 17, 40, 100}, 15, 2, 0, 0, false},
                      TSequenceCase{"CopiesClearsAndEdits", 6, 3000, {5, 40}, 15, 3, 15, 0, false},
                      TSequenceCase{"ThrowingCopies", 7, 3000, {3, 40}, 15, 2, 10, 25, false},
                      TSequenceCase{"ThrowingCopiesWithAGrid", 8, 3000, {17, 100}, 0, 1, 10, 25, true}),
    [](const ::testing::TestParamInfo<TSequenceCase> &info) { return std::string(info.param.Name); });

TEST(SharedListLifetimeTest, ACopyThatThrowsLeavesTheListAsItWas)
{
    TCounted::Live = 0;
    TCounted::Faults = 0;
    {
        // A shared whole array has to be copied on insertion; the third copy
        // throws.
        TCountedList list(std::vector<TCounted>{TCounted(1), TCounted(2), TCounted(3), TCounted(4)});
        // The holder shares the whole array, so the insertion below cannot write in place and must
        // copy the four items.
        const TCountedList holder = list;
        const long live = TCounted::Live;
        TCounted::CopiesBeforeThrow = 2;
        EXPECT_THROW(list.InsertFront(TCounted(0), 10), TCopyFailed);
        TCounted::CopiesBeforeThrow = -1;
        // Items copied before the throw have been destroyed again.
        EXPECT_EQ(TCounted::Live, live);
        ExpectSame(list, {1, 2, 3, 4}, "after the throw");
        // A failed insertion keeps the list sharing with the holder.
        EXPECT_TRUE(list.SharesWith(holder));

        // With no throw armed, the same insertion succeeds, and the holder keeps its own four
        // items.
        list.InsertFront(TCounted(0), 10);
        ExpectSame(list, {0, 1, 2, 3, 4}, "after the insertion");
        ExpectSame(holder, {1, 2, 3, 4}, "the holder");
    }
    EXPECT_EQ(TCounted::Live, 0);
    EXPECT_EQ(TCounted::Faults, 0);
}

TEST(SharedListLifetimeTest, FreeSlotsHoldNoItems)
{
    TCounted::Live = 0;
    TCounted::Faults = 0;
    {
        TCountedList list;
        list.InsertFront(TCounted(1), 1000);
        // One item made for the list: no slot is filled before it is used.
        EXPECT_EQ(TCounted::Live, 1);
        // The grid keeps the one-item state while the list goes on: of 1500 items at limit 1000,
        // the newest 1000 remain, 1500 down to 1500 - 999 = 501.
        const TCountedList grid = list;
        for (int i = 2; i <= 1500; ++i)
            list.InsertFront(TCounted(i), 1000);
        EXPECT_EQ(grid.size(), 1u);
        EXPECT_EQ(list.size(), 1000u);
        EXPECT_EQ(list[0].Value, 1500);
        EXPECT_EQ(list[999].Value, 501);
    }
    EXPECT_EQ(TCounted::Live, 0);
    EXPECT_EQ(TCounted::Faults, 0);
}

} // namespace
