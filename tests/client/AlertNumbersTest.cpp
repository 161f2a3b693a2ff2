#include "AlertNumbers.h"
#include "NumberRule.h"

#include <QLocale>
#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

// Texts near the shapes the short reader takes, and just outside them: signs,
// points and digits in every order, two decimals, leading zeros, long runs.
std::string GeneratedNumber(std::mt19937 &random)
{
    static const char Others[] = ".-,e+ x0";
    std::string text;
    switch (random() % 3) {
    case 0: { // a price as the server writes it, sometimes with a stray byte
        if (random() % 2)
            text += '-';
        text += std::to_string(random() % (1u << (random() % 31)));
        text += '.';
        text += std::to_string(10 + random() % 90).substr(random() % 2);
        if (random() % 8 == 0)
            text.insert(random() % (text.size() + 1), 1, Others[random() % (sizeof Others - 1)]);
        break;
    }
    default: {
        const std::size_t length = 1 + random() % 18;
        for (std::size_t i = 0; i < length; ++i)
            text += random() % 3 ? static_cast<char>('0' + random() % 10)
                                 : Others[random() % (sizeof Others - 1)];
        break;
    }
    }
    return text;
}

class AlertNumbersGenerated : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QString::fromLatin1(GetParam()))); }
    void TearDown() override { QLocale::setDefault(Saved); }
    const QLocale Saved;
};

// Every text reads as the locales read it, to the bit and the sign, read from
// a buffer of exactly its size so that a byte read beyond it is caught.
TEST_P(AlertNumbersGenerated, ReadAsTheLocalesReadThem)
{
    std::mt19937 random(20240611);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = GeneratedNumber(random);
        const auto bytes = std::make_unique<char[]>(text.size());
        std::memcpy(bytes.get(), text.data(), text.size());
        const double actual = ParseAlertNumber(std::string_view(bytes.get(), text.size()));
        const double expected = ReadNumberAsTheRuleSays(text);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(actual)) << text;
        } else {
            std::uint64_t actualBits = 0, expectedBits = 0;
            std::memcpy(&actualBits, &actual, sizeof actual);
            std::memcpy(&expectedBits, &expected, sizeof expected);
            EXPECT_EQ(actualBits, expectedBits) << text << ": " << actual << " against " << expected;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, AlertNumbersGenerated, ::testing::Values("C", "en_US", "de_DE", "de_CH"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
