/*
 * Checks MakeMessage and MessageToDebugString. MakeMessage turns an alternating list of names and
 * values of mixed types into ordered name/value text pairs, and MessageToDebugString renders such
 * pairs for logs. A parameterised table pins the text form of each value type. Its expected
 * decimals are adjusted to the running system's decimal separator. Other tests cover pair order,
 * odd-length lists, and the quoting and password masking of the debug form.
 */
#include "RowName.h"
#include "TalkWithServer.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <string>

namespace {

// Reads the separator from the system locale at each call, so the expected texts follow whatever
// locale the tests run under.
std::string Point()
{
    return QLocale::system().decimalPoint().toStdString();
}

struct TValueCase
{
    const char *Name;
    TMessageValue Value;
    std::string Text; // "." stands for the user's decimal separator
};

// Replaces only the first '.', which is enough since each expected text holds at most one; under a
// comma locale "2.5" becomes "2,5" and "-5" is left as it is.
std::string Localised(std::string text)
{
    if (const auto dot = text.find('.'); dot != std::string::npos)
        text.replace(dot, 1, Point());
    return text;
}

} // namespace

class MakeMessageValue : public ::testing::TestWithParam<TValueCase>
{
};

TEST_P(MakeMessageValue, BecomesText)
{
    const TValueCase &row = GetParam();
    // A one-pair list, so exactly one pair with the literal name must come back.
    const TMessageToServer message = MakeMessage({"name", row.Value});
    ASSERT_EQ(message.size(), 1u);
    EXPECT_EQ(message[0].Name, "name");
    EXPECT_EQ(message[0].Value, Localised(row.Text));
}

// Characters become themselves rather than their codes, so '1' gives "1" and '\0' a single NUL
// byte, and a null C string gives empty text. 0.1 + 0.2, which is 0.30000000000000004 as a double,
// shows as "0.3", and 123456789.123456789 is cut to 15 significant digits. The minimum is written
// as -2147483647 - 1 because 2147483648 does not fit an int literal.
INSTANTIATE_TEST_SUITE_P(
    Table, MakeMessageValue,
    ::testing::Values(
        TValueCase{"True", true, "1"}, TValueCase{"False", false, "0"}, TValueCase{"CharacterOne", '1', "1"},
        TValueCase{"NulCharacter", '\0', std::string(1, '\0')}, TValueCase{"MinusFive", -5, "-5"},
        TValueCase{"Zero", 0, "0"}, TValueCase{"Int32Min", std::int32_t(-2147483647 - 1), "-2147483648"},
        TValueCase{"Int64", std::int64_t(-9000000000LL), "-9000000000"},
        TValueCase{"TwoAndAHalf", 2.5, "2.5"}, TValueCase{"WholeDouble", 3.0, "3"},
        TValueCase{"FifteenDigits", 0.1 + 0.2, "0.3"}, TValueCase{"NegativeFraction", -0.125, "-0.125"},
        TValueCase{"LongDouble", 123456789.123456789, "123456789.123457"},
        TValueCase{"CString", "ping", "ping"}, TValueCase{"EmptyCString", "", ""},
        TValueCase{"NullCString", static_cast<const char *>(nullptr), ""},
        TValueCase{"StdStringWithNul", std::string("a\0b", 3), std::string("a\0b", 3)},
        TValueCase{"HighBytes", std::string("\xff\x80"), std::string("\xff\x80")}),
    RowName);

TEST(MakeMessage, PairsKeepTheirOrder)
{
    // Names and values alternate, and values may mix C strings, std::string and int; the integer
    // 12 comes back as "12".
    const TMessageToServer message = MakeMessage({"command", "login", "user", std::string("ann"), "id", 12});
    EXPECT_EQ(message, (TMessageToServer{{"command", "login"}, {"user", "ann"}, {"id", "12"}}));
    // An empty list yields an empty message rather than an assertion.
    EXPECT_TRUE(MakeMessage({}).empty());
}

TEST(MakeMessage, OddCountIsAnAssertionFailure)
{
    // One and three items each leave a name without a value, and both throw EAssertionFailed.
    EXPECT_THROW(MakeMessage({"command"}), EAssertionFailed);
    EXPECT_THROW(MakeMessage({"command", "ping", "response"}), EAssertionFailed);
}

TEST(MessageToDebugString, ShowsEachPairQuoted)
{
    // Pairs are joined by ", " inside parentheses, each as quoted name, " --> " and quoted value;
    // empty names and values still appear as empty quotes.
    EXPECT_EQ(MessageToDebugString({}), "()");
    EXPECT_EQ(MessageToDebugString({{"command", "ping"}}), "(\"command\" --> \"ping\")");
    EXPECT_EQ(MessageToDebugString({{"command", "ping"}, {"response", "1"}, {"", ""}}),
              "(\"command\" --> \"ping\", \"response\" --> \"1\", \"\" --> \"\")");
}

struct TMaskCase
{
    const char *Name;
    std::string PairName;
    bool Masked;
};

class MessageToDebugStringMask : public ::testing::TestWithParam<TMaskCase>
{
};

TEST_P(MessageToDebugStringMask, HidesEveryPasswordValue)
{
    const TMaskCase &row = GetParam();
    const std::string text = MessageToDebugString({{"command", "login"}, {row.PairName, "s3cret"}});
    // A masked value shows as eight asterisks.
    const std::string shown = row.Masked ? "********" : "s3cret";
    EXPECT_EQ(text, "(\"command\" --> \"login\", \"" + row.PairName + "\" --> \"" + shown + "\")");
    // Also checks that the plain value appears nowhere in the text, not just that the expected
    // spot holds the mask.
    EXPECT_EQ(text.find("s3cret") == std::string::npos, row.Masked);
}

// Any name containing "password" in any letter case is masked, wherever it sits in the name;
// "pass" and "username" are not.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageToDebugStringMask,
    ::testing::Values(TMaskCase{"Lower", "password", true}, TMaskCase{"Capital", "Password", true},
                      TMaskCase{"Upper", "PASSWORD", true}, TMaskCase{"Inside", "socks_password_2", true},
                      TMaskCase{"Mixed", "newPassWord", true}, TMaskCase{"Pass", "pass", false},
                      TMaskCase{"Username", "username", false}),
    RowName);

TEST(MessageToDebugString, MasksAnEmptyPasswordToo)
{
    // The mask does not depend on the value, so an empty password shows the same eight asterisks.
    EXPECT_EQ(MessageToDebugString({{"password", ""}}), "(\"password\" --> \"********\")");
}
