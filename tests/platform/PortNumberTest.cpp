/*
 * Table-driven checks of ParsePort, which turns text into a port number or returns nothing.
 */
#include "PortNumber.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct TPortCase
{
    const char *Name;
    std::string Text;
    bool AllowZero;
    std::optional<std::uint16_t> Expected;
};

void PrintTo(const TPortCase &row, std::ostream *out)
{
    *out << row.Name;
}

class ParsePortTest : public ::testing::TestWithParam<TPortCase>
{
};

TEST_P(ParsePortTest, ReadsDecimalDigitsInRange)
{
    EXPECT_EQ(ParsePort(GetParam().Text, GetParam().AllowZero), GetParam().Expected);
}

// Only plain decimal digits pass, and at most five of them: "00080" gives 80, but "000080" is
// refused. Zero passes only with AllowZero. Empty text and "-1" fail even with AllowZero set, and
// a sign, a leading blank or a name fails as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePortTest,
    ::testing::Values(
        TPortCase{"One", "1", false, 1}, TPortCase{"Highest", "65535", false, 65535},
        TPortCase{"LeadingZeros", "00080", false, 80}, TPortCase{"ZeroRefused", "0", false, std::nullopt},
        TPortCase{"ZeroForAListener", "0", true, 0}, TPortCase{"TooHigh", "65536", false, std::nullopt},
        TPortCase{"SixDigits", "000080", false, std::nullopt}, TPortCase{"Empty", "", true, std::nullopt},
        TPortCase{"Sign", "+80", false, std::nullopt}, TPortCase{"Negative", "-1", true, std::nullopt},
        TPortCase{"Blank", " 80", false, std::nullopt}, TPortCase{"Name", "http", false, std::nullopt}),
    [](const auto &info) { return std::string(info.param.Name); });

} // namespace
