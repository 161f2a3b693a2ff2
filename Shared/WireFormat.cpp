/*
 * Encodes client messages and server reply frames as length-prefixed byte strings, and cuts
 * complete messages back out of an inflated client stream. Every append builds on AppendWireInt32,
 * which writes the low byte first by shifting, so the bytes are the same on any host.
 * CutWireMessage reads name/value pairs until a zero name length. When bytes run out it returns
 * Incomplete without End, so the caller can cut again from the same offset once more input has
 * arrived.
 */
#include "WireFormat.h"

const char WireSetOutputLine[] = "command=set_output&mode=zlib";
const char WireSetInputLine[] = "command=set_input&mode=zlib";

const std::string &WirePreamble()
{
    static const std::string preamble = std::string(WireSetOutputLine) + "\r\n" + WireSetInputLine + "\r\n";
    return preamble;
}

void AppendWireInt32(std::string &out, std::int32_t value)
{
    // Unsigned so the shifts are defined for negatives: -1 becomes 0xFFFFFFFF and is written as
    // four 0xFF bytes.
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

void AppendWireString(std::string &out, std::string_view text)
{
    AppendWireInt32(out, static_cast<std::int32_t>(text.size()));
    out += text;
}

std::string EncodeWireMessage(const TMessageToServer &message)
{
    std::string out;
    for (const TMessageField &field : message) {
        AppendWireString(out, field.Name);
        AppendWireString(out, field.Value);
    }
    AppendWireInt32(out, 0);
    return out;
}

void AppendWireFrameHeader(std::string &out, std::int32_t id, std::int32_t length)
{
    AppendWireInt32(out, id);
    AppendWireInt32(out, length);
}

void AppendWireFrame(std::string &out, std::int32_t id, std::string_view body)
{
    AppendWireFrameHeader(out, id, static_cast<std::int32_t>(body.size()));
    out += body;
}

TWireMessageCut CutWireMessage(std::string_view input, std::size_t at, std::int32_t maxFieldLength,
                               std::size_t maxMessageLength)
{
    TWireMessageCut cut;
    // Kept so the TooLong check counts the bytes of the whole message, length words included.
    const std::size_t start = at;
    // Nothing is kept for a field until its length has been checked.
    auto readLength = [&](const char *what, std::int32_t &length) {
        // Fewer than four bytes left leaves Status Incomplete; nothing has advanced past the
        // partial field that matters to the caller.
        if (input.size() - at < 4)
            return false;
        length = ReadWireInt32(input, at);
        if (length < 0 || length > maxFieldLength) {
            cut.Status = TWireMessageCut::BadLength;
            cut.Error = std::string("bad ") + what + " length " + std::to_string(length);
            return false;
        }
        at += 4;
        return true;
    };
    for (;;) {
        std::int32_t nameLength = 0;
        if (!readLength("name", nameLength))
            return cut;
        // The zero length has already been consumed, so End lands after the terminator.
        if (nameLength == 0)
            break;
        if (input.size() - at < static_cast<std::size_t>(nameLength))
            return cut;
        std::string name(input.substr(at, static_cast<std::size_t>(nameLength)));
        at += static_cast<std::size_t>(nameLength);
        std::int32_t valueLength = 0;
        if (!readLength("value", valueLength))
            return cut;
        if (input.size() - at < static_cast<std::size_t>(valueLength))
            return cut;
        cut.Message.push_back(
            {std::move(name), std::string(input.substr(at, static_cast<std::size_t>(valueLength)))});
        at += static_cast<std::size_t>(valueLength);
        // Checked after each complete pair: with a limit of 10, name "ab" and value "cd" take
        // 4+2+4+2 = 12 bytes and the message is TooLong.
        if (at - start > maxMessageLength) {
            cut.Status = TWireMessageCut::TooLong;
            cut.Error = "message too long";
            // Emptied so Message holds pairs only when Complete.
            cut.Message.clear();
            return cut;
        }
    }
    cut.Status = TWireMessageCut::Complete;
    cut.End = at;
    return cut;
}
