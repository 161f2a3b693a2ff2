#include "SymbolText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace {

// Every length around the inline room's word boundaries, each written over
// texts that were shorter, longer and on the heap, and from its own bytes.
class SymbolTextLengthTest : public ::testing::TestWithParam<std::size_t>
{
protected:
    static std::string Text(std::size_t length, char first)
    {
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text += static_cast<char>(first + i % 26);
        return text;
    }
};

TEST_P(SymbolTextLengthTest, KeepsExactlyTheTextWhateverItReplaces)
{
    const std::size_t length = GetParam();
    const std::string text = Text(length, 'A');
    const TSymbolText made(std::string_view{text});
    EXPECT_EQ(made.View(), text);
    EXPECT_EQ(made.size(), length);

    for (const std::size_t before : {std::size_t(0), std::size_t(3), std::size_t(15), std::size_t(16),
                                     std::size_t(17), std::size_t(40)}) {
        TSymbolText assigned(Text(before, 'a'));
        assigned = std::string_view{text};
        EXPECT_EQ(assigned.View(), text) << "over " << before;
        // Equal texts are equal however they were made: the inline bytes
        // after a short text are zero.
        EXPECT_TRUE(assigned == made) << "over " << before;
        EXPECT_EQ(assigned == TSymbolText(Text(length, 'B')), length == 0) << "over " << before;
        TSymbolText copied(Text(before, 'a'));
        copied = made;
        EXPECT_TRUE(copied == made) << "copied over " << before;
    }
    const TSymbolText copy(made);
    EXPECT_TRUE(copy == made);

    // Its own tail, read from the room being written.
    const std::string full = Text(16, 'A');
    const std::size_t kept = std::min<std::size_t>(length, 16);
    TSymbolText own(full);
    own = own.View().substr(16 - kept);
    EXPECT_EQ(own.View(), full.substr(16 - kept));
}

INSTANTIATE_TEST_SUITE_P(Lengths, SymbolTextLengthTest, ::testing::Range(std::size_t(0), std::size_t(20)));

} // namespace
