/*
 * Tests tHashTable, a chained string-to-string table, together with its HashString function and
 * its iterator. Hash values are pinned to hand-computed figures. KeyWithHash then builds keys with
 * a chosen hash, so bucket placement, growth points and iteration order can be predicted exactly.
 * Changes to the table's structure alter Version and invalidate iterators made earlier, while
 * replacing a value does neither. Removing through an iterator keeps that iterator usable and
 * invalidates the others. Several tests force every entry into one chain with Rehash(1) to reach
 * chain heads, middles and tails.
 */
#include "Exceptions.h"
#include "RowName.h"
#include "StringStringHashtables.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Expects fn to raise the program's exception with exactly this message.
template <typename Fn> void ExpectRaises(Fn fn, const std::string &message)
{
    // Any exception that is not an Exception escapes and fails the test through gtest itself.
    try {
        fn();
        ADD_FAILURE() << "nothing raised, expected \"" << message << "\"";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), message);
    }
}

// Keys in iteration order, walked with the iterator.
std::vector<std::string> KeysInOrder(tHashTable &table)
{
    std::vector<std::string> keys;
    // The iterator starts on the first entry, if there is one. IsEntryValid turns false once Next
    // moves past the last.
    auto it = table.CreateIterator();
    while (it->IsEntryValid()) {
        keys.push_back(it->GetKey());
        it->Next();
    }
    return keys;
}

// ---- HashString ----

struct HashCase
{
    const char *name;
    std::string text;
    int32_t hash;
};

PRINTS_AS_NAME(HashCase)

class HashStringTest : public ::testing::TestWithParam<HashCase>
{
};

TEST_P(HashStringTest, GivesTheFixedFigure)
{
    // Traced: "abc" has n + 1 = 4, so its one word takes the terminator and gives 0x00636261.
    // "abcde" gives one word, then the tail step gives 0x64636261 * 33 + 'e'. "\0a" has two tail
    // bytes: 0 * 33 + 0, then 0 * 33 + 97.
    EXPECT_EQ(HashString(GetParam().text), GetParam().hash);
}

// Words are little-endian and include the terminating zero when n + 1 is a
// multiple of 4; each word step is h * 9 + i, tail bytes h * 33 + byte.
INSTANTIATE_TEST_SUITE_P(
    Figures, HashStringTest,
    ::testing::Values(HashCase{"Empty", "", 0}, HashCase{"OneByte", "a", 97},
                      HashCase{"TwoBytesNoWholeWord", "ab", 97 * 33 + 98},
                      HashCase{"ThreeBytesWordReadsTheTerminator", "abc", 0x00636261},
                      HashCase{"FourBytesOneWholeWord", "abcd", 0x64636261},
                      HashCase{"FiveBytesOneWordOneTailByte", "abcde",
                               static_cast<int32_t>(0x64636261u * 33u + 'e')},
                      HashCase{"SevenBytesSecondWordIndexed", "abcdefg",
                               static_cast<int32_t>((0x64636261u * 9u + 1u) ^ 0x00676665u)},
                      HashCase{"HighBytesAreUnsigned", "\xff\xff", static_cast<int32_t>(255u * 33u + 255u)},
                      HashCase{"EmbeddedZeroIsAByte", "\0a"s, 97}),
    RowName);

// ---- Construction and growth ----

TEST(HashTable, ZeroBucketsAnswersLookupsWithoutEntries)
{
    // Zero buckets is allowed. Every lookup answers as if the key were absent.
    tHashTable table(0);
    EXPECT_EQ(table.BucketCount(), 0);
    EXPECT_EQ(table.Get("w_id"), "");
    EXPECT_FALSE(table.ContainsKey("w_id"));
    EXPECT_FALSE(table.ContainsValue(""));
    EXPECT_EQ(table.Remove("w_id"), "");
    EXPECT_EQ(table.Count(), 0);
    // A fresh table starts at version 0.
    EXPECT_EQ(table.Version(), 0);
}

TEST(HashTable, GrowsThroughTheFixedSequence)
{
    tHashTable table(0);
    // (n, bucket count) whenever adding the n-th distinct key grew the table.
    std::vector<std::pair<int, int>> growth;
    // Growth happens when the count after adding a key exceeds three quarters of the buckets. With
    // 3 buckets the 2nd key gives 2 ≤ 2.25 and the 3rd gives 3 > 2.25, so the table grows to 7 at
    // n = 3. With 7 buckets it grows at n = 6, since 6 > 5.25.
    for (int n = 1; n <= 200; ++n) {
        const int before = table.BucketCount();
        table.Put("key" + std::to_string(n), std::to_string(n));
        if (table.BucketCount() != before)
            growth.emplace_back(n, table.BucketCount());
    }
    const std::vector<std::pair<int, int>> expected = {{1, 3},   {3, 7},   {6, 13},   {10, 22},   {17, 36},
                                                       {28, 57}, {43, 88}, {67, 135}, {102, 205}, {154, 310}};
    EXPECT_EQ(growth, expected);
    EXPECT_EQ(table.Count(), 200);
    // Every key must survive the ten rehashes.
    for (int n = 1; n <= 200; ++n)
        ASSERT_EQ(table.Get("key" + std::to_string(n)), std::to_string(n)) << "lost after rehash";
}

TEST(HashTable, GrowthStartsFromTheGivenBucketCount)
{
    tHashTable table(4);
    for (int n = 1; n <= 3; ++n)
        table.Put(std::to_string(n), "");
    EXPECT_EQ(table.BucketCount(), 4) << "3 entries in 4 buckets is not above three quarters";
    // 4 entries in 4 buckets exceeds 3, so the table grows from 4 buckets to 9.
    table.Put("4", "");
    EXPECT_EQ(table.BucketCount(), 9);
}

// A 7-byte key hashes to (w0 * 9 + 1) xor w1, where w1 holds bytes 4-6 and
// the terminator; with those bytes zero, w0 = (h - 1) / 9 modulo 2^32.
std::string KeyWithHash(int32_t h)
{
    const uint32_t inverseOf9 = 954437177u; // 9 * 954437177 = 1 (mod 2^32)
    // Makes w0 * 9 + 1 equal h modulo 2^32. The unsigned arithmetic wraps as the hash does.
    const uint32_t w0 = (static_cast<uint32_t>(h) - 1u) * inverseOf9;
    // Seven zero bytes leave bytes 4-6 zero, so w1 is zero and the xor leaves the first step's
    // value unchanged.
    std::string key(7, '\0');
    for (int b = 0; b < 4; ++b)
        key[b] = static_cast<char>(w0 >> (8 * b));
    return key;
}

struct IndexCase
{
    const char *name;
    int32_t hash;
    int expectedIndexOf7;
};

PRINTS_AS_NAME(IndexCase)

class BucketIndexTest : public ::testing::TestWithParam<IndexCase>
{
};

TEST_P(BucketIndexTest, IsTheUnsignedMagnitudeModuloTheCount)
{
    const std::string key = KeyWithHash(GetParam().hash);
    // Guards the construction: the key must really carry the intended hash.
    ASSERT_EQ(HashString(key), GetParam().hash);
    tHashTable table(7);
    // The index is the hash's magnitude taken unsigned, modulo the count. For -5 that is 5. For
    // INT32_MIN the magnitude 2^31 does not fit an int32, and 2147483648 mod 7 = 2.
    EXPECT_EQ(table.BucketIndex(key), GetParam().expectedIndexOf7);
    table.Put(key, "v");
    EXPECT_EQ(table.Get(key), "v");
    EXPECT_EQ(table.Remove(key), "v");
}

INSTANTIATE_TEST_SUITE_P(Hashes, BucketIndexTest,
                         ::testing::Values(IndexCase{"Positive", 3299, 3299 % 7},
                                           IndexCase{"MinusFive", -5, 5}, IndexCase{"MinusOne", -1, 1},
                                           IndexCase{"MostNegative", INT32_MIN, 2}, // 2^31 mod 7
                                           IndexCase{"MostPositive", INT32_MAX, 1}),
                         RowName);

// ---- Put, AddOrReplace, Get, ContainsKey, ContainsValue, Remove, Clear ----

TEST(HashTable, ReplacingAValueKeepsCountAndVersion)
{
    tHashTable table(0);
    // AddOrReplace returns true only when it adds a new key.
    EXPECT_TRUE(table.AddOrReplace("k", "1"));
    const int32_t version = table.Version();
    EXPECT_FALSE(table.AddOrReplace("k", "2"));
    table.Put("k", "3");
    EXPECT_EQ(table.Count(), 1);
    // Replacing a value is not a structural change, so Version stays the same.
    EXPECT_EQ(table.Version(), version);
    EXPECT_EQ(table.Get("k"), "3");
}

TEST(HashTable, KeysAreExactBytes)
{
    tHashTable table(0);
    table.Put("Key", "upper");
    table.Put("key", "lower");
    table.Put("key ", "blank");
    table.Put("", "empty key");
    table.Put("a\0b"s, "with zero");
    // Case, a trailing blank, the empty key and an embedded zero each make a distinct key.
    EXPECT_EQ(table.Count(), 5);
    EXPECT_EQ(table.Get("Key"), "upper");
    EXPECT_EQ(table.Get("key"), "lower");
    EXPECT_EQ(table.Get("key "), "blank");
    EXPECT_EQ(table.Get(""), "empty key");
    EXPECT_EQ(table.Get("a\0b"s), "with zero");
    // "a" is a prefix of "a\0b" but a different key.
    EXPECT_EQ(table.Get("a"), "");
    EXPECT_FALSE(table.ContainsKey("KEY"));
}

TEST(HashTable, ContainsKeyTellsAnEmptyValueFromAMissingKey)
{
    tHashTable table(0);
    table.Put("blank", "");
    EXPECT_EQ(table.Get("blank"), "");
    EXPECT_EQ(table.Get("missing"), "");
    EXPECT_TRUE(table.ContainsKey("blank"));
    EXPECT_FALSE(table.ContainsKey("missing"));
}

TEST(HashTable, ContainsValueLooksAtEveryEntry)
{
    tHashTable table(0);
    for (int n = 0; n < 30; ++n)
        table.Put("k" + std::to_string(n), "v" + std::to_string(n));
    for (int n = 0; n < 30; ++n)
        EXPECT_TRUE(table.ContainsValue("v" + std::to_string(n))) << n;
    EXPECT_FALSE(table.ContainsValue("V1"));
    // Only values are searched. "k1" exists as a key but not as a value.
    EXPECT_FALSE(table.ContainsValue("k1"));
}

TEST(HashTable, RemoveUnlinksOnlyTheMatchingEntryOfAChain)
{
    // One bucket: every entry is in the same chain; remove middle, tail, head.
    tHashTable chain(100);
    for (const char *k : {"a", "b", "c"})
        chain.Put(k, std::string("v") + k);
    // Shrinking to one bucket chains all three entries together.
    chain.Rehash(1);
    ASSERT_EQ(chain.BucketCount(), 1);
    // In one chain the order is c, b, a. Removing b, then a, then c hits the middle, then the
    // tail, then the head.
    ASSERT_EQ(KeysInOrder(chain), (std::vector<std::string>{"c", "b", "a"}));
    for (const char *k : {"b", "a", "c"}) {
        const int32_t version = chain.Version();
        const int count = chain.Count();
        EXPECT_EQ(chain.Remove(k), std::string("v") + k);
        EXPECT_EQ(chain.Count(), count - 1);
        // Each real removal changes Version.
        EXPECT_NE(chain.Version(), version);
        EXPECT_FALSE(chain.ContainsKey(k));
    }
    EXPECT_EQ(chain.Count(), 0);
}

TEST(HashTable, RemovingAMissingKeyChangesNothing)
{
    tHashTable table(0);
    table.Put("present", "p");
    const int32_t version = table.Version();
    EXPECT_EQ(table.Remove("absent"), "");
    // A removal that finds nothing leaves Version unchanged, so iterators stay valid.
    EXPECT_EQ(table.Version(), version);
    EXPECT_EQ(table.Count(), 1);
    EXPECT_EQ(table.Remove("present"), "p");
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.Remove("present"), "");
}

TEST(HashTable, ClearKeepsTheBucketCount)
{
    tHashTable table(0);
    for (int n = 0; n < 10; ++n)
        table.Put(std::to_string(n), "x");
    // The 10th key grew the table to 22 buckets, as in the growth sequence.
    ASSERT_EQ(table.BucketCount(), 22);
    const int32_t version = table.Version();
    table.Clear();
    EXPECT_EQ(table.BucketCount(), 22);
    EXPECT_EQ(table.Count(), 0);
    // Clear empties the table and changes Version, but does not shrink it.
    EXPECT_NE(table.Version(), version);
    EXPECT_FALSE(table.ContainsKey("1"));
    EXPECT_TRUE(KeysInOrder(table).empty());
    table.Put("again", "y");
    EXPECT_EQ(table.Get("again"), "y");
    EXPECT_EQ(table.BucketCount(), 22);
}

TEST(HashTable, RehashToZeroBucketsWithEntriesIsAProgrammingError)
{
    tHashTable table(0);
    table.Put("k", "v");
    // Rehash refuses zero buckets while entries exist, and the entry stays where it was.
    EXPECT_THROW(table.Rehash(0), EAssertionFailed);
    EXPECT_EQ(table.Get("k"), "v");
}

TEST(HashTable, LongChainIsFreedWithoutRecursion)
{
    // Every entry in one chain; freeing it must not recurse once per entry.
    tHashTable table(0);
    for (int n = 0; n < 500000; ++n)
        table.Put(std::to_string(n), "");
    // One bucket for 500000 entries gives a single chain, which the table frees when the test
    // ends.
    table.Rehash(1);
    EXPECT_EQ(table.Count(), 500000);
    // Lookups walk the whole chain.
    EXPECT_EQ(table.Get("499999"), "");
    EXPECT_TRUE(table.ContainsKey("0"));
}

// ---- Iteration ----

TEST(HashTableIterator, EmptyTable)
{
    // Both a zero-bucket table and an empty table with buckets.
    for (int buckets : {0, 5}) {
        tHashTable table(buckets);
        auto it = table.CreateIterator();
        EXPECT_FALSE(it->IsEntryValid());
        EXPECT_FALSE(it->HasNext());
        EXPECT_EQ(it->GetKey(), "");
        EXPECT_EQ(it->GetValue(), "");
        // Next and RemoveCurrent with no current entry do nothing and leave the iterator valid.
        it->Next();
        it->RemoveCurrent();
        EXPECT_TRUE(it->IsValid());
        // SetValue is the one call here that raises when there is no entry.
        ExpectRaises([&] { it->SetValue("x"); }, "The entry is not valid");
    }
}

TEST(HashTableIterator, OrderIsBucketsAscendingNewestFirstInAChain)
{
    // With 13 buckets, hashes 0, 1 and 2 land in buckets 0, 1 and 2, and 14 mod 13 = 1 shares
    // bucket 1.
    tHashTable table(13);
    // Keys 2, 0 and 1 hash to themselves: buckets 2, 0, 1; the third in bucket 1
    // (hash 14) arrives last and so heads its chain.
    const std::string k0 = KeyWithHash(0), k1 = KeyWithHash(1), k2 = KeyWithHash(2), k14 = KeyWithHash(14);
    table.Put(k2, "2");
    table.Put(k0, "0");
    table.Put(k1, "1");
    table.Put(k14, "14");
    // Four entries stay under three quarters of 13 (9.75), so no growth reorders the buckets.
    ASSERT_EQ(table.BucketCount(), 13);
    std::vector<std::string> values;
    auto it = table.CreateIterator();
    while (it->IsEntryValid()) {
        values.push_back(it->GetValue());
        it->Next();
    }
    // Bucket 0, then bucket 1 with the newer "14" ahead of "1", then bucket 2.
    EXPECT_EQ(values, (std::vector<std::string>{"0", "14", "1", "2"}));
}

TEST(HashTableIterator, WalksThreeEntries)
{
    tHashTable table(0);
    table.Put("A", "a");
    table.Put("B", "b");
    table.Put("C", "c");
    auto it = table.CreateIterator();
    std::set<std::string> keys;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(it->IsEntryValid()) << i;
        // HasNext is true on the first two entries and false on the last.
        EXPECT_EQ(it->HasNext(), i < 2) << i;
        keys.insert(it->GetKey());
        EXPECT_EQ(table.Get(it->GetKey()), it->GetValue());
        it->Next();
    }
    EXPECT_EQ(keys, (std::set<std::string>{"A", "B", "C"}));
    EXPECT_FALSE(it->IsEntryValid());
    EXPECT_FALSE(it->HasNext());
    EXPECT_EQ(it->GetKey(), "");
    // Calling Next past the end stays harmless.
    it->Next();
    it->Next();
    EXPECT_FALSE(it->IsEntryValid());
    EXPECT_TRUE(it->IsValid());
}

TEST(HashTableIterator, SetValueReplacesWithoutInvalidating)
{
    tHashTable table(0);
    table.Put("A", "a");
    table.Put("B", "b");
    // Made before it and placed on the same first entry, so it sees the new value.
    auto other = table.CreateIterator();
    auto it = table.CreateIterator();
    const std::string key = it->GetKey();
    it->SetValue("changed");
    EXPECT_EQ(table.Get(key), "changed");
    // SetValue is not structural, so other iterators stay valid.
    EXPECT_TRUE(other->IsValid());
    EXPECT_EQ(other->GetValue(), "changed");
    it->Next();
    it->Next();
    // Two Next calls pass both entries, and SetValue with no entry raises.
    ExpectRaises([&] { it->SetValue("x"); }, "The entry is not valid");
}

// Every way of changing the table's structure from outside an iterator.
struct StructuralChange
{
    const char *name;
    void (*change)(tHashTable &table);
};

PRINTS_AS_NAME(StructuralChange)

class IteratorInvalidation : public ::testing::TestWithParam<StructuralChange>
{
};

// Once the table changes under it, every call raises, even IsEntryValid. IsValid alone keeps
// answering.
TEST_P(IteratorInvalidation, NextUseRaisesAndChangesNothing)
{
    tHashTable table(0);
    table.Put("A", "a");
    table.Put("B", "b");
    auto it = table.CreateIterator();
    const std::string key = it->GetKey();
    GetParam().change(table);
    EXPECT_FALSE(it->IsValid());
    ExpectRaises([&] { it->Next(); }, "Iterator no longer valid");
    ExpectRaises([&] { it->RemoveCurrent(); }, "Iterator no longer valid");
    ExpectRaises([&] { it->HasNext(); }, "Iterator no longer valid");
    ExpectRaises([&] { it->GetKey(); }, "Iterator no longer valid");
    ExpectRaises([&] { it->GetValue(); }, "Iterator no longer valid");
    ExpectRaises([&] { it->IsEntryValid(); }, "Iterator no longer valid");
    ExpectRaises([&] { it->SetValue("x"); }, "Iterator no longer valid");
    // A raising call does not make the iterator valid again.
    EXPECT_FALSE(it->IsValid());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, IteratorInvalidation,
    ::testing::Values(StructuralChange{"PutNewKey", [](tHashTable &t) { t.Put("C", "c"); }},
                      StructuralChange{"AddOrReplaceNewKey", [](tHashTable &t) { t.AddOrReplace("C", "c"); }},
                      StructuralChange{"RemovePresentKey", [](tHashTable &t) { t.Remove("A"); }},
                      StructuralChange{"Clear", [](tHashTable &t) { t.Clear(); }},
                      StructuralChange{"Rehash", [](tHashTable &t) { t.Rehash(11); }},
                      StructuralChange{"Grow", [](tHashTable &t) { t.Grow(); }}),
    RowName);

// Replacing an existing key and removing an absent one are not structural changes.
TEST(HashTableIterator, ReplacingOrRemovingMissingKeysKeepsItValid)
{
    tHashTable table(0);
    table.Put("A", "a");
    auto it = table.CreateIterator();
    table.Put("A", "again");
    table.Remove("missing");
    EXPECT_TRUE(it->IsValid());
    // The iterator reads the entry live, so it sees the replaced value.
    EXPECT_EQ(it->GetValue(), "again");
}

// A full pass removing the entries a predicate picks, over tables of many
// sizes so that removals hit chain heads, middles, tails and bucket ends.
struct RemovalCase
{
    const char *name;
    int entries;
    int buckets; // rehash to this count before the pass; 0 keeps the grown count
    // Picks which entries to remove, from the number n stored as the entry's value.
    bool (*removes)(int n);
};

PRINTS_AS_NAME(RemovalCase)

class RemovalDuringAPass : public ::testing::TestWithParam<RemovalCase>
{
};

TEST_P(RemovalDuringAPass, VisitsEveryEntryOnceAndKeepsTheRest)
{
    const RemovalCase &c = GetParam();
    tHashTable table(0);
    for (int n = 0; n < c.entries; ++n)
        table.Put("key" + std::to_string(n), std::to_string(n));
    // One bucket forces a single chain. 101 buckets for five entries leaves many empty buckets for
    // the pass to step over.
    if (c.buckets)
        table.Rehash(c.buckets);
    // Made before the pass, to check that removals through it invalidate other iterators.
    auto other = table.CreateIterator();

    std::multiset<std::string> visited;
    int removed = 0;
    auto it = table.CreateIterator();
    while (it->IsEntryValid()) {
        const std::string key = it->GetKey();
        visited.insert(key);
        // Values hold n, so each key can be checked against its own value.
        const int n = std::stoi(it->GetValue());
        EXPECT_EQ(key, "key" + std::to_string(n));
        if (c.removes(n)) {
            // The removed entry stops being current until Next. Next then moves on to the entry
            // that followed it, so none is skipped.
            it->RemoveCurrent();
            ++removed;
            EXPECT_EQ(it->GetKey(), "");
            EXPECT_FALSE(it->IsEntryValid());
            EXPECT_TRUE(it->IsValid());
            it->RemoveCurrent(); // a second removal does nothing
        }
        it->Next();
    }
    EXPECT_TRUE(it->IsValid());
    EXPECT_EQ(other->IsValid(), removed == 0) << "other iterators are invalidated by a removal";
    // A multiset, so an entry visited twice would raise the count.
    EXPECT_EQ(static_cast<int>(visited.size()), c.entries);
    for (int n = 0; n < c.entries; ++n) {
        const std::string key = "key" + std::to_string(n);
        EXPECT_EQ(visited.count(key), 1u) << key;
        EXPECT_EQ(table.ContainsKey(key), !c.removes(n)) << key;
    }
    EXPECT_EQ(table.Count(), c.entries - removed);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, RemovalDuringAPass,
    ::testing::Values(RemovalCase{"AllOfThree", 3, 0, [](int) { return true; }},
                      RemovalCase{"AllOfMany", 100, 0, [](int) { return true; }},
                      RemovalCase{"AllInOneChain", 20, 1, [](int) { return true; }},
                      RemovalCase{"EveryOtherInOneChain", 20, 1, [](int n) { return n % 2 == 0; }},
                      RemovalCase{"EveryThird", 100, 0, [](int n) { return n % 3 == 1; }},
                      RemovalCase{"OnlyOne", 10, 0, [](int n) { return n == 7; }},
                      RemovalCase{"None", 10, 0, [](int) { return false; }},
                      RemovalCase{"SparseBuckets", 5, 101, [](int n) { return n != 2; }}),
    RowName);

TEST(HashTableIterator, HasNextAfterARemoval)
{
    tHashTable table(0);
    table.Put("A", "a");
    table.Put("B", "b");
    auto it = table.CreateIterator();
    // Removes the first entry before any Next.
    it->RemoveCurrent();
    EXPECT_TRUE(it->HasNext()) << "the entry after the removed one is still to come";
    it->Next();
    EXPECT_TRUE(it->IsEntryValid());
    EXPECT_FALSE(it->HasNext());
    // Removing the last remaining entry leaves nothing to come.
    it->RemoveCurrent();
    EXPECT_FALSE(it->HasNext());
    it->Next();
    EXPECT_FALSE(it->IsEntryValid());
    EXPECT_EQ(table.Count(), 0);
}

} // namespace
