#include "AlertReader.h"

#include "StringStringHashtables.h"
#include "UrlEncode.h"

namespace {

// UrlDecode of a piece of the payload; a piece without "%" decodes to itself.
std::string Decoded(std::string_view piece)
{
    std::string text(piece);
    if (piece.find('%') == std::string_view::npos)
        return text;
    return UrlDecode(text);
}

// The field a payload name fills, or none for the names no window reads.
std::string *FieldNamed(TAlertFields &fields, std::string_view name)
{
    switch (name.size()) {
    case 4:
        if (name == "w_id")
            return &fields.WindowId;
        if (name == "last")
            return &fields.Last;
        if (name == "time")
            return &fields.Time;
        return nullptr;
    case 6:
        if (name == "symbol")
            return &fields.Symbol;
        if (name == "action")
            return &fields.Action;
        return nullptr;
    case 10:
        return name == "prev_close" ? &fields.PrevClose : nullptr;
    case 12:
        return name == "dist_from_bb" ? &fields.DistFromBB : nullptr;
    case 14:
        return name == "sma_divergence" ? &fields.SmaDivergence : nullptr;
    default:
        return nullptr;
    }
}

// The field whose name and "=" open the text, with the length of both in
// skip; none when no known name stands there. A pair that opens so has
// exactly that name: its name ends at its first "=".
std::string *KnownNameAt(TAlertFields &fields, std::string_view text, size_t &skip)
{
    const auto opens = [&text, &skip](std::string_view nameAndEquals) {
        if (text.substr(0, nameAndEquals.size()) != nameAndEquals)
            return false;
        skip = nameAndEquals.size();
        return true;
    };
    switch (text.empty() ? '\0' : text[0]) {
    case 'w':
        return opens("w_id=") ? &fields.WindowId : nullptr;
    case 's':
        if (opens("symbol="))
            return &fields.Symbol;
        return opens("sma_divergence=") ? &fields.SmaDivergence : nullptr;
    case 'l':
        return opens("last=") ? &fields.Last : nullptr;
    case 'p':
        return opens("prev_close=") ? &fields.PrevClose : nullptr;
    case 't':
        return opens("time=") ? &fields.Time : nullptr;
    case 'a':
        return opens("action=") ? &fields.Action : nullptr;
    case 'd':
        return opens("dist_from_bb=") ? &fields.DistFromBB : nullptr;
    default:
        return nullptr;
    }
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

void ReadAlert(const std::string &data, TAlert &alert)
{
    ReadAlertFields(AlertPayload(data), alert.Fields);
    alert.WindowId = ParseWindowId(alert.Fields.WindowId);
}

std::string_view AlertPayload(std::string_view data)
{
    constexpr std::string_view LineBreak = "\r\n";
    const size_t firstBreak = data.find(LineBreak);
    if (firstBreak == std::string_view::npos)
        return {};
    const std::string_view rest = data.substr(firstBreak + LineBreak.size());
    return rest.substr(0, rest.find(LineBreak));
}

int ParseWindowId(std::string_view text)
{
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

void ReadAlertFields(std::string_view payload, TAlertFields &fields)
{
    for (std::string *field : {&fields.WindowId, &fields.Symbol, &fields.Last, &fields.PrevClose,
                               &fields.SmaDivergence, &fields.Time, &fields.Action, &fields.DistFromBB})
        field->clear();
    // One walk over the bytes, cutting each pair as SplitAt with "&" and then
    // "=" would. Only what a window reads is kept, and only text holding a
    // "%" goes through UrlDecode. The known names hold no "%", so a pair that
    // opens with one as it stands needs its name neither found nor decoded.
    const char *const text = payload.data();
    const size_t size = payload.size();
    size_t at = 0;
    while (at < size) {
        size_t skip = 0;
        std::string *field = KnownNameAt(fields, payload.substr(at), skip);
        if (field) {
            at += skip;
        } else {
            const size_t nameStart = at;
            bool namePercent = false;
            for (; at < size && text[at] != '=' && text[at] != '&'; ++at)
                namePercent |= text[at] == '%';
            if (at == size)
                break;
            if (text[at] == '&') {
                ++at; // a pair without "=", or an empty one: skipped
                continue;
            }
            if (namePercent)
                field = FieldNamed(fields, Decoded(payload.substr(nameStart, at - nameStart)));
            ++at;
            if (!field) {
                const size_t amp = payload.find('&', at);
                at = amp == std::string_view::npos ? size : amp + 1;
                continue;
            }
        }
        const size_t valueStart = at;
        bool valuePercent = false;
        for (; at < size && text[at] != '&'; ++at)
            valuePercent |= text[at] == '%';
        const std::string_view value = payload.substr(valueStart, at - valueStart);
        ++at;
        if (valuePercent)
            *field = Decoded(value);
        else
            field->assign(value);
    }
}
