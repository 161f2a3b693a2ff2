/*
 * Pins down P64Encode, which writes bytes as text over the 64 characters of P64Alphabet. Each
 * group of three bytes becomes four characters, one per 6-bit value, and a trailing one or two
 * bytes become two or three characters with no padding. The tests check fixed examples, the
 * alphabet's order, and the output length for every remainder. They also check that random input
 * yields only alphabet characters and that each 6-bit value in each position maps to its alphabet
 * entry.
 */
#include "P64.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <set>
#include <string>

namespace {

using namespace std::string_literals;

// One example row: name labels it, data holds the raw bytes and text the expected encoding.
struct EncodeCase
{
    const char *name;
    std::string data;
    std::string text;
};

PRINTS_AS_NAME(EncodeCase)

class P64EncodeTest : public ::testing::TestWithParam<EncodeCase>
{
};

TEST_P(P64EncodeTest, Encodes)
{
    EXPECT_EQ(P64Encode(GetParam().data), GetParam().text);
}

// The s suffix builds a std::string from the whole literal, so "\0"s is one NUL byte where a plain
// "\0" would give an empty string.
INSTANTIATE_TEST_SUITE_P(Examples, P64EncodeTest,
                         ::testing::Values(EncodeCase{"Empty", "", ""}, EncodeCase{"OneByte", "a", "yq"},
                                           EncodeCase{"TwoBytes", "ab", "ywi"},
                                           EncodeCase{"ThreeBytes", "abc", "ywjJ"},
                                           EncodeCase{"FourBytes", "abcd", "ywjJza"},
                                           EncodeCase{"ZeroByte", "\0"s, "aa"},
                                           EncodeCase{"ThreeZeroBytes", "\0\0\0"s, "aaaa"},
                                           EncodeCase{"ThreeHighBytes", "\xff\xff\xff", "----"},
                                           EncodeCase{"LastTwoEntries", "\xff\xef\xfe", "-_-_"},
                                           EncodeCase{"DigitsRange", "\xd3\x5d\xb7\xe3\x9e\x9a", "0123456A"}),
                         RowName);

TEST(P64Alphabet, HoldsTheSixtyFourCharactersInOrder)
{
    const std::string expected = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    EXPECT_EQ(std::string(P64Alphabet.begin(), P64Alphabet.end()), expected);
}

TEST(P64Encode, LengthIsFourPerThreeBytesPlusTheRestPlusOne)
{
    for (size_t n = 0; n <= 12; ++n) {
        // For n = 4: 4 * 1 + (1 + 1) = 6 characters, as the four-byte example row shows; n = 5
        // gives 7 and n = 6 gives 8.
        const size_t expected = 4 * (n / 3) + (n % 3 ? n % 3 + 1 : 0);
        EXPECT_EQ(P64Encode(std::string(n, '\x5a')).size(), expected) << n << " bytes";
    }
    // 6000 bytes are exactly 2000 groups with no remainder, so 2000 * 4 = 8000 characters.
    EXPECT_EQ(P64Encode(std::string(6000, '\xa5')).size(), 8000u);
}

TEST(P64Encode, OutputUsesOnlyTheAlphabet)
{
    const std::set<char> alphabet(P64Alphabet.begin(), P64Alphabet.end());
    // A fixed seed makes the random inputs, and so any failure, the same on every run.
    std::mt19937 random(2024);
    for (int round = 0; round < 100; ++round) {
        // Lengths 0 to 49 cover all three remainders, and every byte value can occur.
        std::string data(random() % 50, '\0');
        for (char &c : data)
            c = static_cast<char>(random() % 256);
        for (char c : P64Encode(data))
            ASSERT_TRUE(alphabet.count(c)) << "character " << static_cast<int>(c);
    }
}

TEST(P64Encode, EachSextetMapsToItsAlphabetEntry)
{
    // Every 6-bit value in each of the four positions of a group.
    for (int v = 0; v < 64; ++v) {
        const auto b = static_cast<uint32_t>(v);
        // Repeats v in all four 6-bit fields of a 24-bit group: v = 1 gives 0x041041, whose bytes
        // 0x04, 0x10, 0x41 must encode as four copies of alphabet entry 1, "bbbb".
        const uint32_t group = b << 18 | b << 12 | b << 6 | b;
        // Each cast keeps only the low 8 bits of its shift, so the three chars are the group's
        // bytes, most significant first.
        const std::string data = {static_cast<char>(group >> 16), static_cast<char>(group >> 8),
                                  static_cast<char>(group)};
        EXPECT_EQ(P64Encode(data), std::string(4, P64Alphabet[v])) << v;
    }
}

} // namespace
