#include "AlertReader.h"

#include "StringStringHashtables.h"
#include "UrlEncode.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// UrlDecode of a piece of the payload; a piece without "%" decodes to itself.
std::string Decoded(std::string_view piece)
{
    std::string text;
    if (piece.find('%') == std::string_view::npos)
        text.assign(piece);
    else
        UrlDecodeInto(piece, text);
    return text;
}

// The fields in the order of TDecodedValues.
enum TField : int {
    fWindowId,
    fSymbol,
    fLast,
    fPrevClose,
    fSmaDivergence,
    fTime,
    fAction,
    fDistFromBB,
    fNone = -1
};

constexpr std::string_view TAlertFields::*FieldMembers[] = {
    &TAlertFields::WindowId,      &TAlertFields::Symbol, &TAlertFields::Last,   &TAlertFields::PrevClose,
    &TAlertFields::SmaDivergence, &TAlertFields::Time,   &TAlertFields::Action, &TAlertFields::DistFromBB};

// The field a payload name fills, or none for the names no window reads.
TField FieldNamed(std::string_view name)
{
    switch (name.size()) {
    case 4:
        if (name == "w_id")
            return fWindowId;
        if (name == "last")
            return fLast;
        if (name == "time")
            return fTime;
        return fNone;
    case 6:
        if (name == "symbol")
            return fSymbol;
        if (name == "action")
            return fAction;
        return fNone;
    case 10:
        return name == "prev_close" ? fPrevClose : fNone;
    case 12:
        return name == "dist_from_bb" ? fDistFromBB : fNone;
    case 14:
        return name == "sma_divergence" ? fSmaDivergence : fNone;
    default:
        return fNone;
    }
}

// Does the text open with these bytes? A fixed-size compare the compiler
// unrolls.
template <std::size_t N> bool Opens(const char *text, const char *end, const char (&bytes)[N])
{
    constexpr std::size_t size = N - 1;
    return static_cast<std::size_t>(end - text) >= size && std::memcmp(text, bytes, size) == 0;
}

// The first four bytes of a name as a word loaded from the text reads them.
constexpr std::uint32_t HeadOf(const char (&name)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[3])) << 24;
}

// The rest of a known name and its "=", behind its first four bytes.
template <std::size_t N> bool RestIs(const char *text, const char (&rest)[N])
{
    return std::memcmp(text + 4, rest, N - 1) == 0;
}

// The field whose name and "=" open the text, with the length of both in
// skip; none when no known name stands there. A pair that opens so has
// exactly that name: its name ends at its first "=".
TField KnownNameAt(const char *text, const char *end, std::size_t &skip)
{
    const auto known = [&skip](TField field, std::size_t nameAndEquals) {
        skip = nameAndEquals;
        return field;
    };
    if (std::endian::native == std::endian::little && end - text >= 16) {
        // Every known name and its "=" fit in the sixteen bytes: one word
        // picks the name, a fixed compare checks the rest.
        std::uint32_t head = 0;
        std::memcpy(&head, text, sizeof head);
        switch (head) {
        case HeadOf("w_id"):
            return text[4] == '=' ? known(fWindowId, 5) : fNone;
        case HeadOf("symb"):
            return RestIs(text, "ol=") ? known(fSymbol, 7) : fNone;
        case HeadOf("sma_"):
            return RestIs(text, "divergence=") ? known(fSmaDivergence, 15) : fNone;
        case HeadOf("last"):
            return text[4] == '=' ? known(fLast, 5) : fNone;
        case HeadOf("prev"):
            return RestIs(text, "_close=") ? known(fPrevClose, 11) : fNone;
        case HeadOf("time"):
            return text[4] == '=' ? known(fTime, 5) : fNone;
        case HeadOf("acti"):
            return RestIs(text, "on=") ? known(fAction, 7) : fNone;
        case HeadOf("dist"):
            return RestIs(text, "_from_bb=") ? known(fDistFromBB, 13) : fNone;
        default:
            return fNone;
        }
    }
    switch (*text) {
    case 'w':
        return Opens(text, end, "w_id=") ? known(fWindowId, 5) : fNone;
    case 's':
        if (Opens(text, end, "symbol="))
            return known(fSymbol, 7);
        return Opens(text, end, "sma_divergence=") ? known(fSmaDivergence, 15) : fNone;
    case 'l':
        return Opens(text, end, "last=") ? known(fLast, 5) : fNone;
    case 'p':
        return Opens(text, end, "prev_close=") ? known(fPrevClose, 11) : fNone;
    case 't':
        return Opens(text, end, "time=") ? known(fTime, 5) : fNone;
    case 'a':
        return Opens(text, end, "action=") ? known(fAction, 7) : fNone;
    case 'd':
        return Opens(text, end, "dist_from_bb=") ? known(fDistFromBB, 13) : fNone;
    default:
        return fNone;
    }
}

// The end of the value at value: the next "&", or the payload's end. percent
// tells whether a "%" stands in between. Sixteen bytes are compared at once
// where the processor can; bytes outside the value never count.
const char *ValueEnd(const char *begin, const char *value, const char *end, bool &percent)
{
#if defined(__SSE2__)
    const __m128i ampersands = _mm_set1_epi8('&');
    const __m128i percents = _mm_set1_epi8('%');
    unsigned anyPercent = 0;
    for (const char *at = value; at < end; at += 16) {
        const auto left = static_cast<std::size_t>(end - at);
        __m128i block;
        unsigned shift = 0;
        if (left >= 16) {
            block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        } else if (end - begin >= 16) {
            // The last sixteen bytes of the payload, the ones before at shifted out.
            block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(end - 16));
            shift = static_cast<unsigned>(16 - left);
        } else {
            alignas(16) char tail[16] = {};
            std::memcpy(tail, at, left);
            block = _mm_load_si128(reinterpret_cast<const __m128i *>(tail));
        }
        const unsigned ampBits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, ampersands))) >> shift;
        const unsigned percentBits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, percents))) >> shift;
        if (ampBits != 0) {
            percent = (anyPercent | (percentBits & ((ampBits & (0u - ampBits)) - 1))) != 0;
            return at + __builtin_ctz(ampBits);
        }
        anyPercent |= percentBits;
    }
    percent = anyPercent != 0;
    return end;
#else
    (void)begin;
    bool found = false;
    const char *at = value;
    for (; at != end && *at != '&'; ++at)
        found |= *at == '%';
    percent = found;
    return at;
#endif
}

// The time as the server sends it, "hh%3Amm%3Ass", decoded to "hh:mm:ss"
// without the general loop, a word at a time (the first byte lowest). Any
// other "%" in it stays as it is: each stands less than three bytes before
// an escape's "%" or the end. False for any other text.
bool DecodeTime(std::string_view text, std::string &room)
{
    if (std::endian::native != std::endian::little || text.size() != 12)
        return false;
    std::uint64_t head = 0; // bytes 0 to 7
    std::uint32_t tail = 0; // bytes 8 to 11
    std::memcpy(&head, text.data(), sizeof head);
    std::memcpy(&tail, text.data() + sizeof head, sizeof tail);
    const auto bytes = [](char a, char b, char c) {
        return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 8 |
               static_cast<std::uint32_t>(c) << 16;
    };
    // "%3A" or "%3a" at 2 and at 7; 0xDF folds the case of the letter only.
    const bool colons =
        ((head >> 16) & 0xDFFFFF) == bytes('%', '3', 'A') &&
        (((head >> 56) | (static_cast<std::uint64_t>(tail) << 8)) & 0xDFFFFF) == bytes('%', '3', 'A');
    if (!colons)
        return false;
    const std::uint64_t colon = static_cast<unsigned char>(':');
    const std::uint64_t decoded = (head & 0xFFFF) | colon << 16 | ((head >> 40) & 0xFFFF) << 24 |
                                  colon << 40 | static_cast<std::uint64_t>(tail >> 16) << 48;
    room.resize(sizeof decoded);
    std::memcpy(room.data(), &decoded, sizeof decoded);
    return true;
}

// ValueEnd for the usual value, one that ends with an "&" within sixteen
// bytes of the payload: null for any other, which takes ValueEnd.
[[gnu::always_inline]] inline const char *ShortValueEnd(const char *value, const char *end, bool &percent)
{
#if defined(__SSE2__)
    if (end - value < 16)
        return nullptr;
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(value));
    const auto amps = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('&'))));
    if (amps == 0)
        return nullptr;
    const auto percents = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('%'))));
    percent = (percents & ((amps & (0u - amps)) - 1)) != 0;
    return value + __builtin_ctz(amps);
#else
    (void)value;
    (void)end;
    (void)percent;
    return nullptr;
#endif
}

// Hands every pair of the payload to pairFound(name, value), raw, cut as
// SplitAt with "&" and then "=" would cut it but on views of the text. A
// pair without "=", including an empty one, is skipped.
template <typename TPairFound> void ForEachPair(std::string_view payload, TPairFound pairFound)
{
    while (!payload.empty()) {
        const size_t amp = payload.find('&');
        const std::string_view pair = payload.substr(0, amp);
        payload = amp == std::string_view::npos ? std::string_view() : payload.substr(amp + 1);
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos)
            pairFound(pair.substr(0, equals), pair.substr(equals + 1));
    }
}

} // namespace

void ReadAlert(std::string_view data, TAlert &alert)
{
    ReadAlertFields(AlertPayload(data), alert.Fields, alert.Decoded);
    alert.WindowId = ParseWindowId(alert.Fields.WindowId);
}

namespace {

// The first CR LF in [at, end), or null.
const char *LineBreakIn(const char *at, const char *end)
{
    while (at != end) {
        const void *cr = std::memchr(at, '\r', static_cast<std::size_t>(end - at));
        if (!cr)
            return nullptr;
        at = static_cast<const char *>(cr) + 1;
        if (at != end && *at == '\n')
            return at - 1;
    }
    return nullptr;
}

// The first CR LF when it stands within the first sixteen bytes, before any
// other CR there (the usual short first line); null otherwise.
const char *ShortFirstLineBreak(std::string_view data)
{
#if defined(__SSE2__)
    if (data.size() < 17)
        return nullptr;
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data.data()));
    const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\r'))));
    if (crs == 0)
        return nullptr;
    const char *const cr = data.data() + __builtin_ctz(crs);
    return cr[1] == '\n' ? cr : nullptr;
#else
    (void)data;
    return nullptr;
#endif
}

} // namespace

std::string_view AlertPayload(std::string_view data)
{
    const char *const end = data.data() + data.size();
    const char *firstBreak = ShortFirstLineBreak(data);
    if (!firstBreak)
        firstBreak = LineBreakIn(data.data(), end);
    if (!firstBreak)
        return {};
    const char *const start = firstBreak + 2;
    const char *const secondBreak = LineBreakIn(start, end);
    return std::string_view(start, static_cast<std::size_t>((secondBreak ? secondBreak : end) - start));
}

int ParseWindowId(std::string_view text)
{
    if (text.size() == 1) {
        // The usual id, one digit.
        const unsigned digit = static_cast<unsigned char>(text[0]) - unsigned('0');
        return digit <= 9 ? static_cast<int>(digit) : -1;
    }
    size_t pos = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (pos == text.size())
        return -1;
    long long value = 0;
    for (; pos < text.size(); ++pos) {
        if (text[pos] < '0' || text[pos] > '9')
            return -1;
        value = value * 10 + (text[pos] - '0');
        if (value > 2147483648LL)
            return -1;
    }
    if (text[0] == '-')
        value = -value;
    if (value > 2147483647LL)
        return -1;
    return static_cast<int>(value);
}

void SplitAt(const std::string &separator, const std::string &text, std::string &before, std::string &after)
{
    const size_t at = text.find(separator);
    if (at == std::string::npos) {
        before = text;
        after.clear();
        return;
    }
    // Through temporaries: text may be the same string as before or after.
    std::string front = text.substr(0, at);
    std::string back = text.substr(at + separator.size());
    before = std::move(front);
    after = std::move(back);
}

void ParsePayload(std::string_view text, tHashTable &table)
{
    ForEachPair(text, [&table](std::string_view name, std::string_view value) {
        const std::string key = Decoded(name);
        table.Put(key, Decoded(value));
    });
}

void ReadAlertFields(std::string_view payload, TAlertFields &fields, TDecodedValues &decoded)
{
    fields = TAlertFields();
    // One walk over the bytes, cutting each pair as SplitAt with "&" and then
    // "=" would. Only what a window reads is kept, as a view of the payload,
    // and only text holding a "%" is decoded, into the room of its field.
    // The known names hold no "%", so a pair that opens with one as it
    // stands needs its name neither found nor decoded.
    const char *at = payload.data();
    const char *const end = at + payload.size();
    while (at != end) {
        std::size_t skip = 0;
        TField field = KnownNameAt(at, end, skip);
        const char *value = at + skip;
        if (field == fNone) {
            const char *name = at;
            bool namePercent = false;
            for (; at != end && *at != '=' && *at != '&'; ++at)
                namePercent |= *at == '%';
            if (at == end)
                break;
            if (*at == '&') {
                ++at; // a pair without "=", or an empty one: skipped
                continue;
            }
            if (namePercent)
                field = FieldNamed(Decoded(std::string_view(name, static_cast<std::size_t>(at - name))));
            value = ++at;
            if (field == fNone) {
                const void *amp = std::memchr(at, '&', static_cast<std::size_t>(end - at));
                if (!amp)
                    break;
                at = static_cast<const char *>(amp) + 1;
                continue;
            }
        }
        bool valuePercent = false;
        at = ShortValueEnd(value, end, valuePercent);
        if (!at)
            at = ValueEnd(payload.data(), value, end, valuePercent);
        const std::string_view text(value, static_cast<std::size_t>(at - value));
        if (valuePercent) {
            if (!DecodeTime(text, decoded[field]))
                UrlDecodeInto(text, decoded[field]);
            fields.*FieldMembers[field] = decoded[field];
        } else {
            fields.*FieldMembers[field] = text;
        }
        if (at == end)
            break;
        ++at;
    }
}
