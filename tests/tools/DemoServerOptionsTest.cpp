/*
 * Checks the demo server's option parser directly, without starting the program.
 * ParseDemoServerOptions turns a QStringList into a result: Ok() reports success, Options is
 * filled on success, and Error holds a message otherwise. One test pins the values used for an
 * empty list. One feeds every option in both the separate-value and the --name=value spelling. A
 * parameterised suite gives one refused argument list per row and looks for a fragment of the
 * expected message, with rows named through PRINTS_AS_NAME and RowName.
 */
#include "DemoServerOptions.h"
#include "DemoServerProgram.h"
#include "RowName.h"

#include <gtest/gtest.h>

namespace {

TEST(DemoServerOptions, DefaultsWithoutArguments)
{
    // An empty list must parse, and every field checked below is the value the program runs with
    // when nothing is given, so changing a default fails this test.
    const TDemoServerOptionsResult result = ParseDemoServerOptions({});
    ASSERT_TRUE(result.Ok()) << result.Error;
    EXPECT_EQ(result.Options.BindAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(result.Options.Port, 9339);
    EXPECT_TRUE(result.Options.Users.empty());
    EXPECT_EQ(result.Options.Rate, 8);
    EXPECT_EQ(result.Options.Seed, 1u);
    EXPECT_EQ(result.Options.DropAfter, 0);
    EXPECT_EQ(result.Options.CorruptAfter, 0);
    EXPECT_FALSE(result.Options.NoPingReplies);
    EXPECT_FALSE(result.Options.StopLogin);
    EXPECT_FALSE(result.Options.Help);
}

TEST(DemoServerOptions, EveryOptionInBothSpellings)
{
    // Spellings are mixed on purpose: --port 0 and --bind=::1, and --user once in each form. The
    // seed is 2^64 - 1, so it must be read as an unsigned 64-bit value. --stop-login takes the
    // next word as its message, and --help among other options still parses.
    const TDemoServerOptionsResult result = ParseDemoServerOptions(
        Arguments({"--port", "0", "--bind=::1", "--user", "alice:se:cret", "--user=bob:pw", "--rate", "20000",
                   "--seed=18446744073709551615", "--drop-after", "1.5", "--corrupt-after=0.25",
                   "--no-ping-replies", "--stop-login", "Closed for maintenance", "--help"}));
    ASSERT_TRUE(result.Ok()) << result.Error;
    const TDemoServerOptions &options = result.Options;
    EXPECT_EQ(options.Port, 0);
    EXPECT_EQ(options.BindAddress, QStringLiteral("::1"));
    // The count is asserted before indexing, so a wrong count fails here instead of reading past
    // the end.
    ASSERT_EQ(options.Users.size(), 2u);
    // Only the first colon separates name and password.
    EXPECT_EQ(options.Users[0].Name, "alice");
    EXPECT_EQ(options.Users[0].Password, "se:cret");
    EXPECT_EQ(options.Users[1].Name, "bob");
    EXPECT_EQ(options.Users[1].Password, "pw");
    EXPECT_EQ(options.Rate, 20000);
    EXPECT_EQ(options.Seed, 18446744073709551615ull);
    // Exact floating comparison holds because 1.5 and 0.25 are exactly representable in binary.
    EXPECT_EQ(options.DropAfter, 1.5);
    EXPECT_EQ(options.CorruptAfter, 0.25);
    EXPECT_TRUE(options.NoPingReplies);
    EXPECT_TRUE(options.StopLogin);
    EXPECT_EQ(options.StopLoginMessage, "Closed for maintenance");
    // --help is only recorded as a flag; the parser still returns Ok with all the other options
    // filled.
    EXPECT_TRUE(options.Help);
}

// One refused argument list, where ErrorPart is a fragment that must occur somewhere in the error,
// so the wording around it may change.
struct TBadCase
{
    const char *Name;
    QStringList Arguments;
    std::string ErrorPart;
};

PRINTS_AS_NAME(TBadCase)

class DemoServerBadOptions : public ::testing::TestWithParam<TBadCase>
{
};

TEST_P(DemoServerBadOptions, AreRefusedWithAMessage)
{
    const TDemoServerOptionsResult result = ParseDemoServerOptions(GetParam().Arguments);
    ASSERT_FALSE(result.Ok());
    // Matching a fragment lets each row pin just the part of the message that names the cause.
    EXPECT_NE(result.Error.find(GetParam().ErrorPart), std::string::npos) << result.Error;
}

// The rows cover unknown and stray arguments, missing values, and numbers that are out of range or
// in the wrong form (a comma decimal, inf, negative). They also cover user entries lacking a part
// or given twice, a stop-login text that is empty or spans two lines, a flag with a value, and
// options that need or exclude another.
INSTANTIATE_TEST_SUITE_P(
    Cases, DemoServerBadOptions,
    ::testing::Values(
        TBadCase{"UnknownOption", Arguments({"--verbose"}), "unknown option '--verbose'"},
        TBadCase{"StrayArgument", Arguments({"9339"}), "unexpected argument '9339'"},
        TBadCase{"PortMissingValue", Arguments({"--port"}), "--port needs a value"},
        TBadCase{"PortNotANumber", Arguments({"--port", "http"}), "not a port number"},
        TBadCase{"PortTooLarge", Arguments({"--port=65536"}), "not a port number"},
        TBadCase{"PortNegative", Arguments({"--port", "-1"}), "not a port number"},
        TBadCase{"BindNotAnAddress", Arguments({"--bind", "example"}), "not an IP address"},
        TBadCase{"UserWithoutColon", Arguments({"--user", "alice"}), "NAME:PASSWORD"},
        TBadCase{"UserEmptyName", Arguments({"--user", ":pw"}), "NAME:PASSWORD"},
        TBadCase{"UserEmptyPassword", Arguments({"--user", "alice:"}), "NAME:PASSWORD"},
        TBadCase{"UserTwice", Arguments({"--user", "a:1", "--user", "a:2"}), "given twice"},
        TBadCase{"RateNegative", Arguments({"--rate", "-1"}), "--rate"},
        TBadCase{"RateNotANumber", Arguments({"--rate", "fast"}), "--rate"},
        TBadCase{"RateCommaDecimal", Arguments({"--rate", "2,5"}), "--rate"},
        TBadCase{"RateInfinite", Arguments({"--rate", "inf"}), "--rate"},
        TBadCase{"SeedNegative", Arguments({"--seed", "-3"}), "--seed"},
        TBadCase{"SeedNotANumber", Arguments({"--seed", "abc"}), "--seed"},
        TBadCase{"DropAfterZero", Arguments({"--drop-after", "0"}), "--drop-after"},
        TBadCase{"CorruptAfterText", Arguments({"--corrupt-after", "soon"}), "--corrupt-after"},
        TBadCase{"StopLoginEmpty", Arguments({"--stop-login", ""}), "one non-empty line"},
        TBadCase{"StopLoginTwoLines", Arguments({"--stop-login", "a\nb"}), "one non-empty line"},
        TBadCase{"FlagWithValue", Arguments({"--no-ping-replies=1"}), "takes no value"},
        TBadCase{"SpeedWithoutReplay", Arguments({"--speed", "2"}), "--speed needs --replay"},
        TBadCase{"SpeedZero", Arguments({"--replay", "a", "--speed", "0"}), "--speed"},
        TBadCase{"ReplayEmptyName", Arguments({"--replay="}), "--replay: the file name is empty"},
        TBadCase{"RecordAndReplay", Arguments({"--record", "a", "--replay", "b"}), "cannot be combined"}),
    RowName);

} // namespace
