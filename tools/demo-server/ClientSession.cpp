/*
 * Runs the server side of one client's protocol. Receive sends raw bytes to the preamble reader
 * until both set lines have arrived, then to the stream reader, which inflates them, cuts whole
 * messages out of FInput and dispatches each one by its command field. Handlers queue reply frames
 * in FPending, and FlushOutput compresses each batch with a flush and hands it to OnOutput.
 * Protocol errors are thrown as EDemoProtocolError and caught only in Receive, which ends the
 * session through End; after End or Corrupt no more bytes go out.
 */
#include "ClientSession.h"

#include "AlertGenerator.h"
#include "LogCategories.h"
#include "SessionRegistry.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// Inflating in slices bounds what one read can make the server hold.
constexpr std::size_t InflateSlice = 4096;

// Every credential refusal sends this same text, so the client never learns whether the user name
// or the password was wrong; the exact reason goes only to the log.
const char InvalidCredentials[] = "Invalid user name or password.";

// Starts with a deflate block header of the reserved type 3, which every
// inflater rejects as "invalid block type".
const char Garbage[] = "\xFF\xFF\xFF\xFFgarbage from the demo server\xFF";

// Returns the first pair with that name, or a static empty string, so a missing field and an empty
// one look the same to callers; the reference lives as long as pairs does.
const std::string &Field(const TClientSession::TPairs &pairs, const char *name)
{
    static const std::string empty;
    for (const auto &pair : pairs)
        if (pair.Name == name)
            return pair.Value;
    return empty;
}

// A message id is decimal digits for a positive 32-bit value; anything else
// cannot be answered.
std::int32_t ParseMessageId(const std::string &text)
{
    std::int32_t value = 0;
    const char *end = text.data() + text.size();
    // from_chars takes a leading minus but no plus sign or spaces: "42" gives 42, while "0", "-3",
    // "+3", "12a", "" and a value past 2^31-1 (result_out_of_range) all give -1.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < 1)
        return -1;
    return value;
}

} // namespace

// The text is cut before mapping: "ab\ncd" with maxLength 3 becomes "ab?" followed by "...". Bytes
// from 0x80 up fail the range test whether char is signed or not, so they become '?'.
std::string PrintableForLog(const std::string &text, std::size_t maxLength)
{
    std::string result;
    for (const char c : text.substr(0, maxLength))
        result += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (text.size() > maxLength)
        result += "...";
    return result;
}

TClientSession::TClientSession(const TDemoServerOptions &options, TSessionRegistry &sessions)
    : FOptions(options), FSessions(sessions), FCompressor(clDefault)
{}

void TClientSession::Receive(const std::string &bytes)
{
    // Empty reads and anything that arrives after the end are dropped without a word.
    if (FEnded || bytes.empty())
        return;
    try {
        if (FInPreamble)
            ReceivePreamble(bytes);
        else
            ReceiveStream(bytes);
    } catch (const Exception &error) {
        End(error.Message());
    }
    // Sends replies queued on paths that did not flush themselves; once End has run, it only
    // throws away what is pending.
    FlushOutput();
}

// Lines can be split across reads and build up in FPreambleLine. The two set lines may come in
// either order, and a repeat is accepted; any other line ends the session.
void TClientSession::ReceivePreamble(const std::string &bytes)
{
    std::size_t at = 0;
    while (FInPreamble && at < bytes.size()) {
        const std::size_t newline = bytes.find('\n', at);
        const std::size_t end = newline == std::string::npos ? bytes.size() : newline;
        FPreambleLine.append(bytes, at, end - at);
        // The limit is checked before the newline is looked for, and it counts a trailing '\r', so
        // a line of 257 bytes fails even when its newline is in the same read.
        if (FPreambleLine.size() > MaxPreambleLine)
            throw EDemoProtocolError("preamble line too long");
        if (newline == std::string::npos)
            return;
        at = newline + 1;
        std::string line = std::move(FPreambleLine);
        // A moved-from string has an unspecified value; clearing it makes the next line start
        // empty.
        FPreambleLine.clear();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == WireSetOutputLine)
            FSawSetOutput = true;
        else if (line == WireSetInputLine)
            FSawSetInput = true;
        else
            throw EDemoProtocolError("unexpected preamble line '" + PrintableForLog(line) + "'");
        FInPreamble = !(FSawSetOutput && FSawSetInput);
    }
    // The zlib stream starts right behind the preamble, possibly in the same read.
    if (!FInPreamble && at < bytes.size())
        ReceiveStream(bytes.substr(at));
}

// Compressed input is inflated 4096 bytes at a time: a 10000-byte read becomes slices at 0, 4096
// and 8192, the last one 1808 bytes long. The loop stops as soon as a handler ends the session.
void TClientSession::ReceiveStream(const std::string &bytes)
{
    for (std::size_t at = 0; at < bytes.size() && !FEnded; at += InflateSlice) {
        try {
            FDecompressor.Decompress(bytes.substr(at, InflateSlice));
        } catch (const EZLibError &error) {
            throw EDemoProtocolError("invalid data from client: " + error.Message());
        }
        FInput += FDecompressor.Output;
        FDecompressor.Output.clear();
        while (!FEnded && TakeMessage()) {
        }
        // The consumed prefix is erased only after every message in the slice has been taken, so
        // FRead stays a valid offset while TakeMessage runs; a partial message stays at the front
        // for the next slice.
        FInput.erase(0, FRead);
        FRead = 0;
        // Replies go out per slice: a compressed flood of requests must not
        // pile up its answers here.
        FlushOutput();
    }
}

// Takes one whole message from FInput and handles it; false when the message
// is not complete yet.
bool TClientSession::TakeMessage()
{
    // Cuts from FRead. BadLength and TooLong end the session; any other status that is not
    // Complete means more bytes are needed.
    TWireMessageCut cut = CutWireMessage(FInput, FRead, MaxFieldLength, MaxMessageLength);
    if (cut.Status == TWireMessageCut::BadLength || cut.Status == TWireMessageCut::TooLong)
        throw EDemoProtocolError(cut.Error);
    if (cut.Status != TWireMessageCut::Complete)
        return false;
    // FRead moves past the message before Handle runs, so a handler that throws cannot cause the
    // same message to be read again.
    FRead = cut.End;
    Handle(cut.Message);
    return true;
}

void TClientSession::Handle(const TPairs &pairs)
{
    std::int32_t id = 0;
    // A message_id counts only as the first pair. Without one, id stays 0, which makes Reply send
    // nothing.
    if (!pairs.empty() && pairs.front().Name == "message_id") {
        id = ParseMessageId(pairs.front().Value);
        if (id < 0) {
            Ignored("bad message_id '" + PrintableForLog(pairs.front().Value) + "', message ignored");
            return;
        }
    }
    const std::string &command = Field(pairs, "command");
    qCDebug(lcDemo, "message %d: %s", id, PrintableForLog(command).c_str());
    if (command == "login")
        HandleLogin(id, pairs);
    else if (command == "ping")
        HandlePing(id);
    else if (command == "listen_for_alerts")
        HandleListen(id);
    else if (command == "add_alert_category")
        HandleCategory(pairs);
    else
        Ignored("unknown command '" + PrintableForLog(command) + "' ignored");
}

void TClientSession::Ignored(const std::string &line)
{
    // Counted over the whole session: messages 1 to 100 that are ignored are logged, and the 101st
    // ends the session.
    if (++FIgnoredMessages > MaxIgnoredMessages)
        throw EDemoProtocolError("more than " + std::to_string(MaxIgnoredMessages) + " messages ignored");
    Log(line);
}

std::string TClientSession::CheckCredentials(const std::string &user, const std::string &password) const
{
    // Returns "" to accept and otherwise a reason for the log. With no users configured, any
    // non-empty name and password pair is accepted; otherwise the first user with a matching name
    // decides.
    if (user.empty() || password.empty())
        return "empty user name or password";
    if (FOptions.Users.empty())
        return "";
    for (const TDemoUser &known : FOptions.Users)
        if (known.Name == user)
            return known.Password == password ? "" : "wrong password";
    return "unknown user";
}

void TClientSession::HandleLogin(std::int32_t id, const TPairs &pairs)
{
    const std::string &user = Field(pairs, "username");
    const std::string &password = Field(pairs, "password");
    const std::string &sessionId = Field(pairs, "session_id");
    const std::string who = "login of '" + PrintableForLog(user) + "'";
    const std::string noReply = id > 0 ? "" : " (no message_id, no reply)";

    // --stop-login wins over the credentials, and like a refusal it clears FLoggedIn, so an
    // earlier successful login stops getting alerts.
    if (FOptions.StopLogin) {
        FLoggedIn = false;
        Log(who + " answered with STOP (--stop-login)" + noReply);
        Reply(id, "STOP\r\n" + FOptions.StopLoginMessage + "\r\n");
        return;
    }
    const std::string refusal = CheckCredentials(user, password);
    if (!refusal.empty()) {
        FLoggedIn = false;
        Log(who + " refused: " + refusal + noReply);
        Reply(id, std::string("STOP\r\n") + InvalidCredentials + "\r\n");
        return;
    }
    // A known session id for this user keeps that id; any other id, or none at all, gets a fresh
    // one from the registry.
    if (!sessionId.empty() && FSessions.Resumes(sessionId, user)) {
        FSessionId = sessionId;
        Log(who + " resumed session " + FSessionId + noReply);
    } else {
        FSessionId = FSessions.Issue(user);
        Log(who + " accepted, new session " + FSessionId +
            (sessionId.empty()
                 ? ""
                 : " (session id '" + PrintableForLog(sessionId) + "' not known for this user)") +
            noReply);
    }
    FLoggedIn = true;
    FUserName = user;
    Reply(id, "SESSION ID\r\n" + FSessionId + "\r\n");
}

void TClientSession::HandlePing(std::int32_t id)
{
    // A ping without a message_id is dropped quietly and is not counted as ignored.
    if (id <= 0)
        return;
    if (FOptions.NoPingReplies) {
        if (!FPingsIgnoredLogged)
            Log("not answering pings (--no-ping-replies)");
        FPingsIgnoredLogged = true;
        return;
    }
    Reply(id, "pong");
}

void TClientSession::HandleListen(std::int32_t id)
{
    if (id <= 0) {
        Ignored("listen_for_alerts without message_id ignored: alerts could not be addressed");
        return;
    }
    // A later listen replaces the earlier id; alerts go out as frames on the latest one.
    FSubscriptionId = id;
    Log("listening for alerts on message id " + std::to_string(id));
}

void TClientSession::HandleCategory(const TPairs &pairs)
{
    const std::string &category = Field(pairs, "category");
    if (category.empty())
        return;
    // Adding a category again is allowed even at the limit, but a 65th distinct category ends the
    // session.
    if (FCategories.size() >= MaxCategories && FCategories.count(category) == 0)
        throw EDemoProtocolError("more than " + std::to_string(MaxCategories) + " categories");
    FCategories.insert(category);
    if (category != TAlertGenerator::Category)
        Log("category '" + PrintableForLog(category) + "' added; this server has no alerts in it");
}

bool TClientSession::WantsAlerts() const
{
    return !FEnded && !FCorrupted && FLoggedIn && FSubscriptionId > 0 &&
           FCategories.count(TAlertGenerator::Category) > 0;
}

void TClientSession::PushAlerts(const std::vector<std::string> &alerts)
{
    if (!WantsAlerts() || alerts.empty())
        return;
    for (const std::string &alert : alerts)
        AppendFrame(FSubscriptionId, alert);
    FlushOutput();
}

void TClientSession::Corrupt()
{
    if (FEnded || FCorrupted)
        return;
    // Replies already queued go out readable first; the garbage then goes around the compressor,
    // and FCorrupted makes every later batch be dropped.
    FlushOutput();
    FCorrupted = true;
    Log("sending garbage into the stream (--corrupt-after)");
    if (OnOutput)
        OnOutput(std::string(Garbage, sizeof Garbage - 1));
}

void TClientSession::Reply(std::int32_t id, const std::string &body)
{
    // Messages without a message_id (id 0) get no reply.
    if (id > 0)
        AppendFrame(id, body);
}

void TClientSession::AppendFrame(std::int32_t id, const std::string &body)
{
    AppendWireFrame(FPending, id, body);
}

void TClientSession::FlushOutput()
{
    if (FPending.empty())
        return;
    // The batch is taken even when it is then dropped, so nothing builds up in FPending after the
    // end or after corruption.
    std::string batch = std::move(FPending);
    FPending.clear();
    // After garbage went out the client cannot read the stream any more.
    if (FEnded || FCorrupted)
        return;
    try {
        FCompressor.Write(batch);
        FCompressor.Flush();
    } catch (const EZLibError &error) {
        // End calls FlushOutput again, but FPending is already empty by then, so that call returns
        // at once.
        End("compression failed: " + error.Message());
        return;
    }
    std::string output = std::move(FCompressor.Output);
    FCompressor.Output.clear();
    if (OnOutput && !output.empty())
        OnOutput(output);
}

void TClientSession::End(const std::string &reason)
{
    // Makes End idempotent, so OnEnd is raised at most once per session.
    if (FEnded)
        return;
    // Replies to the messages before the fault still go out.
    FlushOutput();
    FEnded = true;
    if (OnEnd)
        OnEnd(reason);
}

void TClientSession::Log(const std::string &line)
{
    if (OnLog)
        OnLog(line);
}
