/*
 * Tests the P64 decoder in three ways: known texts give set bytes, bad texts return false, and
 * every encoder output decodes back to its input. Each table test starts with the output "left
 * over", so a pass shows the decoder replaces the output and a refusal shows it empties it. Every
 * four characters give three bytes, and a trailing two or three characters give one or two bytes.
 */
#include "P64Decode.h"
#include "P64.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TDecodeCase
{
    const char *Name;
    std::string Text;
    std::string Bytes;
};

PRINTS_AS_NAME(TDecodeCase)

class P64DecodeKnown : public ::testing::TestWithParam<TDecodeCase>
{
};

TEST_P(P64DecodeKnown, GivesTheBytes)
{
    std::string bytes = "left over";
    ASSERT_TRUE(P64Decode(GetParam().Text, bytes));
    EXPECT_EQ(bytes, GetParam().Bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, P64DecodeKnown,
                         ::testing::Values(TDecodeCase{"Empty", "", ""}, TDecodeCase{"OneByte", "yq", "a"},
                                           TDecodeCase{"TwoBytes", "ywi", "ab"},
                                           TDecodeCase{"OneGroup", "ywjJ", "abc"},
                                           TDecodeCase{"GroupAndOne", "ywjJza", "abcd"},
                                           TDecodeCase{"ZeroByte", "aa", std::string(1, '\0')},
                                           TDecodeCase{"AllOnes", "----", "\xFF\xFF\xFF"}),
                         RowName);

class P64DecodeRefused : public ::testing::TestWithParam<TDecodeCase>
{
};

TEST_P(P64DecodeRefused, LeavesNothing)
{
    std::string bytes = "left over";
    // A refusal empties the output instead of keeping partial bytes.
    EXPECT_FALSE(P64Decode(GetParam().Text, bytes));
    EXPECT_EQ(bytes, "");
}

// A lone trailing character cannot hold a whole byte: "ywjJz" is one group of four plus one
// character.
INSTANTIATE_TEST_SUITE_P(
    Cases, P64DecodeRefused,
    ::testing::Values(TDecodeCase{"OneCharacter", "y", ""}, TDecodeCase{"OneAfterAGroup", "ywjJz", ""},
                      // Base64's own characters are not in this alphabet.
                      TDecodeCase{"Plus", "yw+J", ""}, TDecodeCase{"Slash", "yw/J", ""},
                      TDecodeCase{"Padding", "yq==", ""}, TDecodeCase{"Blank", "yw J", ""},
                      TDecodeCase{"PercentEscape", "yw%4A", ""}, TDecodeCase{"HighByte", "yw\xC3\xA9", ""},
                      // No encoder leaves bits set after the last byte.
                      TDecodeCase{"BitsAfterOneByte", "yr", ""}, TDecodeCase{"BitsAfterTwoBytes", "ywj", ""}),
    RowName);

TEST(P64Decode, UndoesTheEncoderForEveryLengthAndByte)
{
    std::string data;
    // Lengths 0 to 599 cover each remainder modulo 3 many times; the input grows by one byte after
    // each check, so iteration length checks exactly that many bytes.
    for (int length = 0; length < 600; ++length) {
        std::string bytes;
        ASSERT_TRUE(P64Decode(P64Encode(data), bytes)) << length;
        ASSERT_EQ(bytes, data) << length;
        // Byte values follow (length*97+13) mod 256: 13, 110, 207, 48 and so on.
        data += static_cast<char>((length * 97 + 13) & 0xFF);
    }
    std::string every;
    for (int value = 0; value < 256; ++value)
        every += static_cast<char>(value);
    std::string bytes;
    // All 256 byte values in a single input.
    ASSERT_TRUE(P64Decode(P64Encode(every), bytes));
    EXPECT_EQ(bytes, every);
}

} // namespace
