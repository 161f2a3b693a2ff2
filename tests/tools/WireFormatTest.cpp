// The shared wire codec against the plain encoder and decoder of DemoProtocol.h,
// which is written independently of it.
#include "WireFormat.h"
#include "DemoProtocol.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>

namespace {

// 59 bytes, the length HttpTunnelEndTest cuts its first POST at.
TEST(WireFormat, PreambleIsTheTwoZlibLinesClientsSend)
{
    EXPECT_EQ(WirePreamble(), TestPreamble());
    EXPECT_EQ(WirePreamble().size(), 59u);
}

struct TMessageCase
{
    const char *Name;
    int Id;
    TTestPairs Pairs;
};

// gtest prints only the row name for a failing case.
void PrintTo(const TMessageCase &row, std::ostream *out)
{
    *out << row.Name;
}

// Builds the codec's message the way the reference encodes it: a message_id pair first when Id is
// positive, then the pairs in order. Id 0 adds no id pair.
TMessageToServer MessageOf(const TMessageCase &row)
{
    TMessageToServer message;
    if (row.Id > 0)
        message.push_back({"message_id", std::to_string(row.Id)});
    for (const auto &[name, value] : row.Pairs)
        message.push_back({name, value});
    return message;
}

class WireMessageTest : public ::testing::TestWithParam<TMessageCase>
{
};

TEST_P(WireMessageTest, EncodesAsTheReferenceAndCutsBackOnlyWhenComplete)
{
    const std::string expected = EncodeMessage(GetParam().Id, GetParam().Pairs);
    const TMessageToServer message = MessageOf(GetParam());
    ASSERT_EQ(EncodeWireMessage(message), expected);

    // Behind some other bytes, followed by the next message.
    const std::string stream = "xyz" + expected + expected;
    // Starts at offset 3, past "xyz"; INT32_MAX and npos give field and message limits that no
    // input here can reach.
    const TWireMessageCut cut = CutWireMessage(stream, 3, INT32_MAX, std::string::npos);
    ASSERT_EQ(cut.Status, TWireMessageCut::Complete);
    EXPECT_EQ(cut.Message, message);
    // End is the offset just past the first message, counted from the start of the whole buffer,
    // and the second copy is left uncut.
    EXPECT_EQ(cut.End, 3 + expected.size());

    const std::string_view whole = expected;
    // Every strict prefix, from empty to one byte short, must be Incomplete, never an error or a
    // partial message.
    for (size_t length = 0; length < expected.size(); ++length)
        EXPECT_EQ(CutWireMessage(whole.substr(0, length), 0, INT32_MAX, std::string::npos).Status,
                  TWireMessageCut::Incomplete)
            << "cut after " << length << " bytes";
}

// LongValue's 70000 bytes need a length wider than 16 bits.
INSTANTIATE_TEST_SUITE_P(Cases, WireMessageTest,
                         ::testing::Values(TMessageCase{"Empty", 0, {}},
                                           TMessageCase{
                                               "Login", 1, {{"command", "login"}, {"username", "al"}}},
                                           TMessageCase{"EmptyValue", 7, {{"session_id", ""}}},
                                           TMessageCase{"AnyBytes", 0, {{"n", std::string("\0\xff\r\n", 4)}}},
                                           TMessageCase{"LongValue", 300, {{"v", std::string(70000, 'x')}}}),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST(WireFormat, FramesAreIdLengthBodyAsTheReferenceReadsThem)
{
    // The ids include both signed extremes and 0x01020304, whose four bytes all differ, so a
    // byte-order mix-up would show.
    for (const std::int32_t id : {0, 1, -1, 0x01020304, INT32_MIN, INT32_MAX}) {
        std::string frame;
        AppendWireFrame(frame, id, "body");
        // The frame is a 4-byte id, a 4-byte length and the body, with id and length little-endian
        // at offsets 0 and 4 and the body at 8.
        ASSERT_EQ(frame.size(), WireFrameHeaderSize + 4);
        EXPECT_EQ(ReadLe32(frame, 0), id);
        EXPECT_EQ(ReadLe32(frame, 4), 4);
        EXPECT_EQ(frame.substr(8), "body");

        // A header alone may carry any length; the reader gives it back as sent.
        std::string header;
        // The id here is 5 and the length is each test id, including the negative ones.
        AppendWireFrameHeader(header, 5, id);
        // Read at offset 2, past "ab".
        const TWireFrameHeader read = ReadWireFrameHeader("ab" + header, 2);
        EXPECT_EQ(read.Id, 5);
        EXPECT_EQ(read.Length, id);
        EXPECT_EQ(ReadWireInt32(header, 4), ReadLe32(header, 4));
    }
}

struct TBadCutCase
{
    const char *Name;
    std::string Bytes;
    TWireMessageCut::TStatus Status;
    std::string Error;
};

void PrintTo(const TBadCutCase &row, std::ostream *out)
{
    *out << row.Name;
}

std::string Le32(std::int32_t value)
{
    std::string bytes;
    AppendLe32(bytes, value);
    return bytes;
}

class WireMessageLimitTest : public ::testing::TestWithParam<TBadCutCase>
{
};

// Limits of 16 bytes per field and 32 per message.
TEST_P(WireMessageLimitTest, RefusesALengthTheMomentItIsThere)
{
    // The third argument limits each field and the fourth the whole message.
    const TWireMessageCut cut = CutWireMessage(GetParam().Bytes, 0, 16, 32);
    EXPECT_EQ(cut.Status, GetParam().Status);
    EXPECT_EQ(cut.Error, GetParam().Error);
}

// A name length over 16 is refused when only its four length bytes are present, while a name
// exactly at the limit still waits for its value length. In the last case 4+16+4+16 comes to 40
// bytes, past 32, before the message's end.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireMessageLimitTest,
    ::testing::Values(
        TBadCutCase{"NegativeName", Le32(-1), TWireMessageCut::BadLength, "bad name length -1"},
        TBadCutCase{"NameOverLimit", Le32(17), TWireMessageCut::BadLength, "bad name length 17"},
        TBadCutCase{"NameAtLimit", Le32(16) + "0123456789abcdef", TWireMessageCut::Incomplete, ""},
        TBadCutCase{"NegativeValue", Le32(1) + "n" + Le32(INT32_MIN), TWireMessageCut::BadLength,
                    "bad value length -2147483648"},
        TBadCutCase{"ValueOverLimit", Le32(1) + "n" + Le32(17), TWireMessageCut::BadLength,
                    "bad value length 17"},
        TBadCutCase{"MessageOverLimitBeforeItsEnd",
                    Le32(16) + std::string(16, 'n') + Le32(16) + std::string(16, 'v'),
                    TWireMessageCut::TooLong, "message too long"}),
    [](const auto &info) { return std::string(info.param.Name); });

} // namespace
