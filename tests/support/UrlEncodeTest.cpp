/*
 * Tests UrlDecode, UrlDecodeInto and UrlEncode. Decoding turns % plus two hex digits of either
 * case into one byte, and copies everything else unchanged. That includes '+', high bytes and a %
 * not followed by two hex digits, and a decoded % is never read again as the start of an escape.
 * Encoding keeps A-Z, a-z, 0-9, '-', '_', '.' and '~', and writes every other byte as % with two
 * upper-case hex digits. Round trips over all 256 byte values and random data check that decoding
 * undoes encoding.
 */
#include "UrlEncode.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <utility>

namespace {

using namespace std::string_literals;

struct DecodeCase
{
    const char *name;
    std::string text;
    std::string decoded;
};

PRINTS_AS_NAME(DecodeCase)

class UrlDecodeTest : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(UrlDecodeTest, Decodes)
{
    // "%%41" gives "%A": the first % is followed by "%4", which is not hex, so it is copied, and
    // "%41" then decodes. "%2541" decodes "%25" to % and copies "41" as it stands.
    EXPECT_EQ(UrlDecode(GetParam().text), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlDecodeTest,
    ::testing::Values(
        DecodeCase{"Empty", "", ""}, DecodeCase{"Plain", "AAPL", "AAPL"},
        DecodeCase{"UpperHex", "%41%42", "AB"}, DecodeCase{"LowerHex", "%4a%4B", "JK"},
        DecodeCase{"Separators", "a%26b%3Dc", "a&b=c"}, DecodeCase{"PlusStaysPlus", "a+b", "a+b"},
        DecodeCase{"SpaceEscape", "a%20b", "a b"}, DecodeCase{"ZeroByte", "x%00y", "x\0y"s},
        DecodeCase{"HighByte", "%FF%80", "\xff\x80"}, DecodeCase{"PercentAtEnd", "100%", "100%"},
        DecodeCase{"PercentAndOneDigitAtEnd", "a%4", "a%4"}, DecodeCase{"NonHexFirst", "%G1", "%G1"},
        DecodeCase{"NonHexSecond", "%1G", "%1G"}, DecodeCase{"PercentOfPercent", "%%41", "%A"},
        DecodeCase{"DecodedPercentIsNotDecodedAgain", "%2541", "%41"}, DecodeCase{"LonePercent", "%", "%"},
        DecodeCase{"HighBytesCopied", "\xe9t\xe9", "\xe9t\xe9"}),
    RowName);

TEST(UrlDecodeInto, ReusedRoomHoldsOnlyTheNewText)
{
    // Short texts are decoded on the stack, long ones in the room itself.
    const std::string longText = std::string(70, 'a') + "%41" + std::string(10, 'b');
    // 83 characters of input, which decode to 81.
    const std::string longDecoded = std::string(70, 'a') + "A" + std::string(10, 'b');
    // Reused across the rows. A short result after a long one must not keep the longer tail.
    std::string room;
    for (const auto &[text, decoded] : {std::pair<std::string, std::string>{longText, longDecoded},
                                        {"12%3A34%3A56", "12:34:56"},
                                        {longText, longDecoded},
                                        {"", ""},
                                        {std::string(64, '%'), std::string(64, '%')},
                                        {"%7e", "~"}}) {
        UrlDecodeInto(text, room);
        EXPECT_EQ(room, decoded);
    }
}

TEST(UrlEncode, KeepsUnreservedAndEscapesEverythingElse)
{
    EXPECT_EQ(UrlEncode("AZaz09-_.~"), "AZaz09-_.~");
    EXPECT_EQ(UrlEncode("a b&c=d+e%f/"), "a%20b%26c%3Dd%2Be%25f%2F");
    EXPECT_EQ(UrlEncode("\0\xff"s), "%00%FF");
    EXPECT_EQ(UrlEncode(""), "");
}

TEST(UrlEncode, DecodeOfEncodeGivesBackArbitraryBytes)
{
    std::string every;
    for (int b = 0; b < 256; ++b)
        every += static_cast<char>(b);
    EXPECT_EQ(UrlDecode(UrlEncode(every)), every);

    std::mt19937 random(12345);
    for (int round = 0; round < 200; ++round) {
        // Random lengths from 0 to 63, with random bytes.
        std::string data(random() % 64, '\0');
        for (char &c : data)
            c = static_cast<char>(random() % 256);
        const std::string encoded = UrlEncode(data);
        // The encoding never contains '&', '=', '+' or a space.
        EXPECT_EQ(encoded.find_first_of("&=+ "), std::string::npos);
        ASSERT_EQ(UrlDecode(encoded), data) << "round " << round;
    }
}

} // namespace
