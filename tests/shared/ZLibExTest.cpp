/*
 * Tests a zlib compressor and decompressor pair by round-tripping data through them and by
 * checking the bytes they produce and consume. The compressor takes pieces through Write, holds
 * the last one back until Flush, and appends each sync-flushed batch to its public Output, which
 * the tests move out or copy. The decompressor takes chunks of a stream through Decompress and
 * appends the inflated bytes to its own Output. Reference streams made directly with zlib cover
 * finished streams and preset dictionaries. The bad-stream cases check that exactly one error is
 * raised and that every later call is then ignored.
 */
#include "ZLibEx.h"
#include "RowName.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Builds pseudo-random bytes from a fixed seed, so a given seed always yields the same string and
// failures reproduce; such data barely compresses, which lets tests force large compressed
// outputs.
std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string data(n, '\0');
    for (char &c : data)
        c = static_cast<char>(random() % 256);
    return data;
}

// A whole zlib stream made directly with zlib, finished with Z_FINISH and
// optionally using a preset dictionary.
std::string FinishedStream(const std::string &data, const std::string &dictionary = {})
{
    z_stream s;
    // Zeroing leaves zalloc, zfree and opaque null, so zlib uses its default allocator.
    std::memset(&s, 0, sizeof s);
    EXPECT_EQ(deflateInit(&s, Z_DEFAULT_COMPRESSION), Z_OK);
    if (!dictionary.empty()) {
        // The dictionary has to be set right after deflateInit and before any data; it makes the
        // stream header carry the dictionary request that the PresetDictionary cases rely on.
        EXPECT_EQ(deflateSetDictionary(&s, reinterpret_cast<const Bytef *>(dictionary.data()),
                                       static_cast<uInt>(dictionary.size())),
                  Z_OK);
    }
    // deflateBound leaves room for the whole stream, so the single deflate call with Z_FINISH can
    // finish it and return Z_STREAM_END rather than Z_OK.
    std::string out(deflateBound(&s, data.size()), '\0');
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    // total_out is the length actually written, so the unused tail of the bound is cut off.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Feeds the decompressor the data cut into the given chunk sizes (cycled).
void FeedInChunks(TZLibDecompressor &decompressor, const std::string &data, const std::vector<size_t> &cuts)
{
    size_t at = 0;
    // The loop stops once at reaches or passes the end, so empty data feeds nothing at all.
    for (size_t i = 0; at < data.size(); ++i) {
        // Without cuts the whole data goes in one call; otherwise sizes cycle and substr shortens
        // the last chunk, e.g. cuts {3, 1} over 9 bytes feed chunks of 3, 1, 3, 1 and 1.
        const size_t size = cuts.empty() ? data.size() : cuts[i % cuts.size()];
        decompressor.Decompress(data.substr(at, size));
        at += size;
    }
}

// ---- Round trip: batches written in pieces, each batch flushed, the stream
// fed to the decompressor in chunks cut at arbitrary points ----

struct RoundTripCase
{
    const char *name;
    std::vector<std::vector<std::string>> batches; // pieces of each batch
    std::vector<size_t> cuts;                      // chunk sizes, cycled; empty: whole batch at once
};

PRINTS_AS_NAME(RoundTripCase)

class ZLibRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P(ZLibRoundTrip, EachFlushedBatchDecodesCompletely)
{
    const RoundTripCase &c = GetParam();
    TZLibCompressor compressor(clDefault);
    TZLibDecompressor decompressor;
    std::string sent;
    for (const auto &batch : c.batches) {
        for (const auto &piece : batch) {
            compressor.Write(piece);
            sent += piece;
        }
        compressor.Flush();
        // The move plus clear leaves the compressor with an empty Output, since a moved-from
        // string is valid but unspecified; each batch is then judged on its own bytes.
        const std::string compressed = std::move(compressor.Output);
        compressor.Output.clear();
        // The sync flush makes everything written so far decodable now.
        FeedInChunks(decompressor, compressed, c.cuts);
        // Comparing sizes first gives a short message when too little was decoded, before the full
        // byte comparison.
        ASSERT_EQ(decompressor.Output.size(), sent.size());
        ASSERT_EQ(decompressor.Output, sent);
    }
}

// Splits data into pieces of pieceSize bytes, with the last one shorter: 100000 bytes in pieces of
// 9000 give 11 pieces of 9000 and one of 1000.
std::vector<std::string> Pieces(const std::string &data, size_t pieceSize)
{
    std::vector<std::string> pieces;
    for (size_t at = 0; at < data.size(); at += pieceSize)
        pieces.push_back(data.substr(at, pieceSize));
    return pieces;
}

// Putting "abc" in its own literal keeps it from being read as part of the preceding hex escape,
// and the s suffix applies to the whole concatenation, so the embedded zero bytes stay in the
// string instead of ending it.
const std::string Text = "login\x00\x05\x00\x00\x00user1password\x00\x03\x00\x00\x00"
                         "abc"s;

// The cases mix empty pieces, single zero and 0xff bytes, incompressible batches larger than a
// 4096-byte pass, and cut sizes around that size, so chunks end at arbitrary points inside deflate
// blocks.
INSTANTIATE_TEST_SUITE_P(
    Batches, ZLibRoundTrip,
    ::testing::Values(
        RoundTripCase{"ThreePiecesWhole", {{"first", "second", "third"}}, {}},
        RoundTripCase{"ThreePiecesByteByByte", {{"first", "second", "third"}}, {1}},
        RoundTripCase{
            "SeveralBatchesOddCuts", {{Text, Text}, {"x"}, {Text, "", Text, Text}, {"end"}}, {3, 1, 7}},
        RoundTripCase{"SingleByteBatches", {{"a"}, {"\0"s}, {"\xff"}, {"b"}}, {1}},
        RoundTripCase{"EmptyPiecesIgnored", {{"", "abc", ""}, {"", "def"}}, {2}},
        RoundTripCase{"LargeIncompressibleBatch", {Pieces(RandomBytes(100000, 1), 9000)}, {}},
        RoundTripCase{"LargeIncompressibleCutsMidBlock",
                      {Pieces(RandomBytes(30000, 2), 7000), {"tail"}},
                      {4095, 1, 4097, 13}},
        RoundTripCase{
            "CompressibleBatchesCut", {{std::string(50000, 'a')}, {std::string(70000, 'b'), "c"}}, {5, 2}},
        RoundTripCase{"ManySmallBatches",
                      {{"1"}, {"22"}, {"333"}, {"4444"}, {"55555"}, {"666666"}, {"7777777"}, {"88888888"}},
                      {2, 3}}),
    RowName);

// ---- The held-back piece ----

TEST(ZLibCompressor, LastPieceIsHeldBackUntilTheFlush)
{
    TZLibCompressor compressor(clDefault);
    // A large incompressible third piece would show in Output if it had
    // reached zlib before the flush.
    const std::string third = RandomBytes(60000, 3);
    compressor.Write("first ");
    compressor.Write("second ");
    compressor.Write(third);
    // Only the last piece written is held back.
    EXPECT_EQ(compressor.HeldBack(), third);
    // Output stays under 100 bytes because the 60000 incompressible bytes have not been compressed
    // yet; had they been, Output would hold about that many bytes.
    EXPECT_LT(compressor.Output.size(), 100u);

    TZLibDecompressor early;
    early.Decompress(compressor.Output);
    // compare returning 0 means the decoded text is a prefix of "first second ", which also
    // accepts an empty decode.
    EXPECT_EQ(std::string("first second ").compare(0, early.Output.size(), early.Output), 0)
        << "before the flush only a prefix of the first two pieces can be decoded";

    compressor.Flush();
    EXPECT_TRUE(compressor.HeldBack().empty());
    TZLibDecompressor decompressor;
    decompressor.Decompress(compressor.Output);
    EXPECT_EQ(decompressor.Output, "first second " + third);
}

TEST(ZLibCompressor, FlushWithNothingWrittenProducesNothing)
{
    TZLibCompressor compressor(clDefault);
    // A flush on a fresh compressor, and one after writing only an empty string, must emit
    // nothing, not even a stream header.
    compressor.Flush();
    EXPECT_TRUE(compressor.Output.empty());
    compressor.Write("");
    compressor.Flush();
    EXPECT_TRUE(compressor.Output.empty());

    compressor.Write("data");
    compressor.Flush();
    const std::string afterOne = compressor.Output;
    // A second flush with no new writes must leave Output unchanged.
    compressor.Flush();
    EXPECT_EQ(compressor.Output, afterOne) << "a second flush adds no empty sync-flush block";
}

TEST(ZLibCompressor, BatchEndsWithTheSyncFlushMarker)
{
    TZLibCompressor compressor(clDefault);
    compressor.Write("piece one");
    compressor.Write("piece two");
    compressor.Flush();
    const std::string &out = compressor.Output;
    ASSERT_GE(out.size(), 4u);
    // The batch must end with the four bytes of the empty stored block that a zlib sync flush
    // writes.
    EXPECT_EQ(out.substr(out.size() - 4), "\x00\x00\xff\xff"s);
    // find returns the first match, so equality with the tail position proves the marker appears
    // nowhere earlier in the batch.
    EXPECT_EQ(out.find("\x00\x00\xff\xff"s), out.size() - 4) << "exactly one sync-flush block per batch";
}

struct LevelCase
{
    const char *name;
    TCompressionLevel level;
    std::string header;
};

PRINTS_AS_NAME(LevelCase)

class ZLibCompressorLevel : public ::testing::TestWithParam<LevelCase>
{
};

TEST_P(ZLibCompressorLevel, StartsWithTheZlibHeaderOfTheLevel)
{
    TZLibCompressor compressor(GetParam().level);
    // The data mixes a short repeat, random bytes and a long run, so every level has something to
    // compress and must still decode exactly.
    const std::string data = "abcabcabc" + RandomBytes(5000, 4) + std::string(5000, 'z');
    compressor.Write(data);
    compressor.Flush();
    ASSERT_GE(compressor.Output.size(), 2u);
    // The two-byte zlib header comes with the first batch and depends on the level.
    EXPECT_EQ(compressor.Output.substr(0, 2), GetParam().header);
    TZLibDecompressor decompressor;
    decompressor.Decompress(compressor.Output);
    EXPECT_EQ(decompressor.Output, data);
}

INSTANTIATE_TEST_SUITE_P(Levels, ZLibCompressorLevel,
                         ::testing::Values(LevelCase{"Default", clDefault, "\x78\x9c"},
                                           LevelCase{"None", clNone, "\x78\x01"},
                                           LevelCase{"Fastest", clFastest, "\x78\x01"},
                                           LevelCase{"Max", clMax, "\x78\xda"}),
                         RowName);

// ---- More than one pass of 4096 bytes in one call ----

TEST(ZLibCompressor, OneCallProducingMoreThan4096BytesIsCollectedWhole)
{
    TZLibCompressor compressor(clDefault);
    const std::string data = RandomBytes(50000, 5);
    compressor.Write(data);
    compressor.Flush();
    // Output larger than three 4096-byte buffers shows that one Write and Flush went through
    // several passes and every pass was appended.
    EXPECT_GT(compressor.Output.size(), 4096u * 3);
    TZLibDecompressor decompressor;
    decompressor.Decompress(compressor.Output);
    EXPECT_EQ(decompressor.Output, data);
}

struct InflateSizeCase
{
    const char *name;
    std::string data;
};

PRINTS_AS_NAME(InflateSizeCase)

class ZLibDecompressorLargeOutput : public ::testing::TestWithParam<InflateSizeCase>
{
};

TEST_P(ZLibDecompressorLargeOutput, OneCallCollectsEveryPass)
{
    TZLibCompressor compressor(clDefault);
    compressor.Write(GetParam().data);
    compressor.Flush();
    TZLibDecompressor decompressor;
    decompressor.Decompress(compressor.Output);
    // Checking the size first catches a lost pass with a short message.
    EXPECT_EQ(decompressor.Output.size(), GetParam().data.size());
    EXPECT_EQ(decompressor.Output, GetParam().data);
}

// A multiple of 4096 makes the last pass fill its buffer exactly, so one more
// pass runs with nothing left to produce (zlib's buffer error, accepted).
INSTANTIATE_TEST_SUITE_P(
    Sizes, ZLibDecompressorLargeOutput,
    ::testing::Values(InflateSizeCase{"ExactlyOnePass", std::string(4096, 'q')},
                      InflateSizeCase{"ExactMultipleOfPasses", std::string(1 << 20, '\0')},
                      InflateSizeCase{"OneByteOverAPass", std::string(4097, 'q')},
                      InflateSizeCase{"ManyPassesFromSmallInput", std::string(300001, 'r')}),
    RowName);

// ---- Corrupt input and dead streams ----

struct BadStreamCase
{
    const char *name;
    std::function<std::vector<std::string>()> chunks; // the last chunk raises
    std::string message;
    std::string goodOutput; // what the chunks before the failing one yield
};

PRINTS_AS_NAME(BadStreamCase)

class ZLibDecompressorBadStream : public ::testing::TestWithParam<BadStreamCase>
{
};

TEST_P(ZLibDecompressorBadStream, RaisesOnceThenDropsEverything)
{
    const BadStreamCase &c = GetParam();
    TZLibDecompressor decompressor;
    // The chunks come from a function, so each case's streams are built when the test runs.
    const std::vector<std::string> chunks = c.chunks();
    // Every chunk but the last must be accepted without raising; the last is left for the try
    // block.
    for (size_t i = 0; i + 1 < chunks.size(); ++i)
        decompressor.Decompress(chunks[i]);
    try {
        decompressor.Decompress(chunks.back());
        // Reached only if the failing chunk raised nothing.
        FAIL() << "no exception";
    } catch (const EZDecompressionError &e) {
        EXPECT_EQ(e.Message(), c.message);
        EXPECT_EQ(e.ClassName(), "EZDecompressionError");
    }
    // Only the start of Output is pinned, since bytes decoded from the failing chunk may follow
    // goodOutput.
    EXPECT_EQ(decompressor.Output.substr(0, c.goodOutput.size()), c.goodOutput);
    const std::string before = decompressor.Output;

    // The stream is dead: later input is dropped and nothing is raised.
    TZLibCompressor compressor(clDefault);
    compressor.Write("valid data");
    compressor.Flush();
    // Once the stream has failed, even a valid batch must be dropped without raising.
    EXPECT_NO_THROW(decompressor.Decompress(compressor.Output));
    EXPECT_NO_THROW(decompressor.Decompress("more garbage"));
    // Output must be exactly what it was right after the error.
    EXPECT_EQ(decompressor.Output, before);
}

// Returns one sync-flushed batch from the compressor under test: an open stream, not a finished
// one.
std::string SyncFlushed(const std::string &data)
{
    TZLibCompressor compressor(clDefault);
    compressor.Write(data);
    compressor.Flush();
    return compressor.Output;
}

// Trailing bytes after a finished stream are tried in the same chunk, in a later chunk and as a
// whole second stream; the dictionary request is tried in one chunk and split after the header.
INSTANTIATE_TEST_SUITE_P(
    Streams, ZLibDecompressorBadStream,
    ::testing::Values(
        BadStreamCase{"GarbageBadHeader", [] { return std::vector<std::string>{"this is not zlib"}; },
                      "data error", ""},
        BadStreamCase{"ReservedBlockType", [] { return std::vector<std::string>{"\x78\x9c\x07\x00"s}; },
                      "data error", ""},
        BadStreamCase{"GarbageAfterGoodChunk",
                      [] {
                          // The sync-flushed first chunk decodes fully, so "good part" is already
                          // out before the bad bytes arrive.
                          return std::vector<std::string>{SyncFlushed("good part"), "\xff\xff\xff\xff"};
                      },
                      "data error", "good part"},
        // Decided: a finished stream followed by more bytes is invalid data.
        BadStreamCase{"BytesAfterStreamEndSameChunk",
                      [] { return std::vector<std::string>{FinishedStream("abc") + "extra"}; },
                      "data after end of stream", "abc"},
        BadStreamCase{"BytesAfterStreamEndLaterChunk",
                      [] {
                          return std::vector<std::string>{FinishedStream("abc"), "x"};
                      },
                      "data after end of stream", "abc"},
        BadStreamCase{"SecondStreamAfterTheFirst",
                      [] {
                          const std::string s = FinishedStream(std::string(10000, 'w'));
                          // Two finished streams back to back: the first decodes to its 10000
                          // bytes and the second counts as data after the end.
                          return std::vector<std::string>{s + s};
                      },
                      "data after end of stream", std::string(10000, 'w')},
        // Decided: a stream asking for a preset dictionary is invalid data.
        BadStreamCase{"PresetDictionary",
                      [] { return std::vector<std::string>{FinishedStream("abcabc", "abc")}; },
                      "preset dictionary requested", ""},
        BadStreamCase{"PresetDictionaryHeaderAlone",
                      [] {
                          const std::string s = FinishedStream("abcabc", "abc");
                          // The first six bytes are the two-byte zlib header and the four-byte
                          // dictionary id; the test requires that chunk to be accepted and the
                          // error to come with the rest.
                          return std::vector<std::string>{s.substr(0, 6), s.substr(6)};
                      },
                      "preset dictionary requested", ""}),
    RowName);

TEST(ZLibDecompressor, FinishedStreamEndingAtTheChunkEndIsNotAnError)
{
    TZLibDecompressor decompressor;
    const std::string stream = FinishedStream("whole message");
    // Cuts of 4 bytes end the last chunk exactly at the end of the stream, and the empty call
    // after it must not count as data after the end.
    FeedInChunks(decompressor, stream, {4});
    EXPECT_EQ(decompressor.Output, "whole message");
    EXPECT_NO_THROW(decompressor.Decompress(""));
}

TEST(ZLibDecompressor, PartialChunkYieldsWhatCanBeInflatedNow)
{
    const std::string data = RandomBytes(20000, 6);
    const std::string stream = SyncFlushed(data);
    TZLibDecompressor decompressor;
    // Half of the stream is enough to emit some of the random bytes but not all of them.
    decompressor.Decompress(stream.substr(0, stream.size() / 2));
    EXPECT_GT(decompressor.Output.size(), 0u);
    EXPECT_LT(decompressor.Output.size(), data.size());
    // What comes out early must be a prefix of the data.
    EXPECT_EQ(data.compare(0, decompressor.Output.size(), decompressor.Output), 0);
    decompressor.Decompress(stream.substr(stream.size() / 2));
    EXPECT_EQ(decompressor.Output, data);
}

} // namespace
