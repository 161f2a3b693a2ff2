// Well-formed reply frames (any ids and bodies, now and then a length no
// frame may have) compressed as the server does, into a real conversation
// over the in-memory transport, mixed with requests, cancellations, closes
// and callbacks that send, cancel, close or destroy the conversation.
//
// A model of the pending-request table says which request each frame must
// reach. Checked: every reply reaches the request the model names, with its
// body and message, and nobody else; a cancelled callback is never called
// again; OnResponse sees what the callbacks see; each pending request fails
// exactly once when the conversation ends, in table order; ids and stamps
// are handed out as the table's rules say; and what the conversation wrote
// decodes to exactly the messages it accepted, in order.

#include "Exceptions.h"
#include "FuzzSupport.h"

#include <QCoreApplication>

#include "MemoryServerConnection.h"
#include "TalkWithServer.h"
#include "WireFormat.h"
#include "ZLibEx.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The harness drives one TTalkWithServer at a time from the fuzzer's bytes. Run makes a
// conversation, lets Step pick up to 199 actions, then checks the output, destroys the
// conversation and checks how every request ended. Each TRequest is owned by Requests. Slots
// mirrors the conversation's table: SendRequest predicts ids from it, and Route predicts which
// request a frame reaches. Called checks each callback against Frames, Observed and the expected
// failures, then may act back on the conversation through Act, nested at most two deep. Written
// holds the expected wire messages, which CheckWritten compares with what the transport received.
enum TAction : int {
    acNothing,
    acSendRequest,
    acCancelOther,
    acCloseConversation,
    acDropConnection,
    acDestroyConversation,
    acThrow,
    acSendEmptyMessage,
    // Not an action: it is the number of actions, used as the bound when one is picked by range or
    // modulo.
    acCount
};

struct TRequest
{
    TMessageToServer Message;
    // A kept request stays in the table after a reply, so it can take several replies and fails
    // only when the conversation ends.
    bool Keep = false;
    TAction Action = acNothing;
    size_t ActionTarget = 0;
    // Id and stamp returned by SendMessage; Cancel and the frame generator both read them.
    TRequestHandle Handle;
    // True only when the model predicted that the conversation accepts the request into its table.
    bool Registered = false;
    bool Cancelled = false;
    // Counted by Called and checked in CheckEnd.
    int Successes = 0;
    int Failures = 0;
};

// What OnResponse reported last; the next callback compares itself with it and clears it.
struct TObserved
{
    bool Success;
    std::string Body;
    TMessageToServer Message;
};

// One reply frame as the server wrote it, kept so the body can be compared when the frame is
// routed.
struct TFrame
{
    std::int32_t Id;
    std::string Body;
};

// The messages of an inflated client stream; fails on anything malformed.
std::vector<TMessageToServer> DecodeMessages(const std::string &plain)
{
    // Each cut starts where the last one ended. A bad length or a truncated message fails the
    // check, and an empty stream yields no messages.
    std::vector<TMessageToServer> messages;
    size_t pos = 0;
    while (pos < plain.size()) {
        TWireMessageCut cut = CutWireMessage(plain, pos, INT32_MAX, std::string::npos);
        FUZZ_CHECK(cut.Status != TWireMessageCut::BadLength, "client stream length");
        FUZZ_CHECK(cut.Status == TWireMessageCut::Complete, "client stream ends inside a message");
        messages.push_back(std::move(cut.Message));
        pos = cut.End;
    }
    return messages;
}

// Holds the conversation, its transport and the model it is checked against. Requests and expected
// failures persist across conversations, so CheckEnd sees every request of the run.
class THarness
{
public:
    explicit THarness(FuzzedDataProvider &fdp) : Fdp(fdp) {}

    void Run()
    {
        NewConversation();
        // The pre-increment caps the run at 199 steps even when bytes remain.
        int steps = 0;
        while (Fdp.remaining_bytes() > 0 && ++steps < 200)
            Step();
        // The written stream is checked before destruction takes the transport away.
        CheckWritten(true);
        DestroyConversation();
        // Posted events that the destruction left behind run before the final accounting.
        FuzzDeliverPostedEvents();
        CheckEnd();
    }

private:
    // ---- the conversation and its transport ----

    void NewConversation()
    {
        // Resets only the state of one conversation. The stamp counter is not reset here, so
        // stamps keep rising from one conversation to the next.
        Conversation = std::make_unique<TTalkWithServer>();
        Transport = nullptr;
        TransportAlive.reset();
        Slots.clear();
        ModelClosed = false;
        Written.clear();
        // A fresh compressor per conversation, so each server stream starts a new deflate stream.
        ServerStream = std::make_unique<TZLibCompressor>(clDefault);
        Conversation->TransportFactory = [this] {
            auto made = std::make_unique<TMemoryServerConnection>();
            // FailNextConnect is read when the transport is made, so Step sets it before calling
            // Connect.
            made->FailConnect = FailNextConnect;
            // The raw pointer is only used while the shared Alive flag says the transport still
            // exists.
            Transport = made.get();
            TransportAlive = made->Alive;
            return made;
        };
        Conversation->OnDisconnected = [this] { Disconnected(); };
        Conversation->OnResponse = [this](bool success, const std::string &body,
                                          const TMessageToServer &message) {
            // Each report must be consumed by a callback before the next one arrives.
            FUZZ_CHECK(!Observed, "OnResponse twice without a callback between");
            Observed = TObserved{success, body, message};
        };
    }

    void DestroyConversation()
    {
        // Cleared before the destructor runs, as an owner's unique_ptr does.
        std::unique_ptr<TTalkWithServer> gone = std::move(Conversation);
        // Conversation is already null here, so callbacks and Disconnected running inside the
        // destructor see no conversation to act on.
        gone.reset();
        FUZZ_CHECK(ModelClosed, "a conversation was destroyed without closing");
        FUZZ_CHECK(ExpectedFailures.empty(), "pending requests were not failed on destruction");
        FUZZ_CHECK(!TransportAlive || !*TransportAlive, "the transport outlived its conversation");
        Transport = nullptr;
    }

    bool TransportConnected() const
    {
        // The Alive flag is checked before the raw pointer is dereferenced, because the pointer
        // dangles once the transport is gone.
        return Transport && TransportAlive && *TransportAlive &&
               Transport->State == TMemoryServerConnection::Connected;
    }

    void Disconnected()
    {
        FUZZ_CHECK(Conversation == nullptr || Conversation->State() == TTalkWithServer::Closed,
                   "OnDisconnected before the state is Closed");
        // Only the first disconnect records failures. Pushing slots from index 0 up is the order
        // the real table must fail them in, and cancelled requests are left out because they get
        // no call.
        if (!ModelClosed) {
            ModelClosed = true;
            // Every pending callback fails, from index 0 up.
            for (TRequest *request : Slots)
                if (request && !request->Cancelled)
                    ExpectedFailures.push_back(request);
            Slots.clear();
        }
        // Also catches a request that was registered after an earlier close.
        FUZZ_CHECK(Slots.empty(), "a closed conversation registered a request");
        // A request sent from here fails at once.
        if (Fdp.remaining_bytes() > 0 && Fdp.ConsumeIntegralInRange<int>(0, 7) == 0 && Conversation)
            SendRequest(false, acNothing, 0, {{"command", "from OnDisconnected"}});
    }

    // ---- requests ----

    TRequest &NewRequest(bool keep, TAction action, size_t target, TMessageToServer message)
    {
        // Heap-allocated so its address stays fixed while Requests grows; callbacks capture that
        // raw pointer.
        auto request = std::make_unique<TRequest>();
        request->Keep = keep;
        request->Action = action;
        request->ActionTarget = target;
        request->Message = std::move(message);
        Requests.push_back(std::move(request));
        return *Requests.back();
    }

    void SendRequest(bool keep, TAction action, size_t target, TMessageToServer message)
    {
        // The cap of 120 bounds the work per input; a request that is skipped leaves no trace in
        // the model.
        if (Requests.size() >= 120 || !Conversation)
            return;
        TRequest &request = NewRequest(keep, action, target, std::move(message));
        bool anyName = false;
        for (const TMessageField &field : request.Message)
            anyName = anyName || !field.Name.empty();
        // A request is refused when the conversation is closed or when every field is nameless; an
        // empty message counts as nameless.
        const bool accepted = !ModelClosed && anyName;
        std::int32_t expectedId = 0;
        const std::int64_t stamp = NextRequestStamp;
        if (accepted) {
            // The free slot with the highest index, else the table grows.
            size_t index = Slots.size();
            for (size_t i = Slots.size(); i-- > 0;)
                if (!Slots[i]) {
                    index = i;
                    break;
                }
            if (index == Slots.size())
                Slots.resize(std::max<size_t>(8, Slots.size() * 2), nullptr);
            Slots[index] = &request;
            expectedId = static_cast<std::int32_t>(index + 1);
            request.Registered = true;
        } else {
            // Set before SendMessage because a refused request fails inside that call, and Called
            // clears the field when it does.
            ImmediateFailure = &request;
        }
        TRequest *self = &request;
        request.Handle = Conversation->SendMessage(
            request.Message, keep,
            [this, self](bool success, const std::string &body, const TMessageToServer &message) {
                Called(*self, success, body, message);
            });
        FUZZ_CHECK(ImmediateFailure == nullptr, "a refused request did not fail at once");
        FUZZ_CHECK(request.Handle.Id == expectedId, "request got id " + std::to_string(request.Handle.Id) +
                                                        ", expected " + std::to_string(expectedId));
        if (accepted) {
            // An accepted request takes the next stamp and advances the counter by exactly one.
            FUZZ_CHECK(request.Handle.Stamp == stamp && NextRequestStamp == stamp + 1, "request stamp");
            // The expected wire message puts message_id first, then the named fields in their
            // order; nameless fields are dropped.
            TMessageToServer sent = {{"message_id", std::to_string(expectedId)}};
            for (const TMessageField &field : request.Message)
                if (!field.Name.empty())
                    sent.push_back(field);
            Written.push_back(sent);
        } else {
            FUZZ_CHECK(request.Handle.Stamp == 0 && NextRequestStamp == stamp,
                       "a refused request took a stamp");
        }
    }

    void SendWithoutCallback(TMessageToServer message)
    {
        if (!Conversation)
            return;
        const std::int64_t stamp = NextRequestStamp;
        // With a null callback nothing enters the table, so the id and stamp stay 0 and the
        // counter does not move.
        const TRequestHandle handle = Conversation->SendMessage(message, Fdp.ConsumeBool(), nullptr);
        FUZZ_CHECK(handle.Id == 0 && handle.Stamp == 0 && NextRequestStamp == stamp,
                   "a request without a callback was registered");
        bool anyName = false;
        TMessageToServer sent;
        for (const TMessageField &field : message)
            if (!field.Name.empty()) {
                anyName = true;
                sent.push_back(field);
            }
        // Without a callback no message_id is expected, only the named fields, and nothing is
        // written once closed.
        if (anyName && !ModelClosed)
            Written.push_back(sent);
    }

    void Cancel(const TRequestHandle &handle)
    {
        if (!Conversation)
            return;
        // The model marks a request cancelled only when the slot's current holder has the same
        // stamp. A stale handle whose slot was reused then cancels nothing, and the slot itself
        // stays taken until a reply releases it.
        if (handle.Id >= 1 && static_cast<size_t>(handle.Id) <= Slots.size()) {
            TRequest *holder = Slots[static_cast<size_t>(handle.Id - 1)];
            if (holder && holder->Handle.Stamp == handle.Stamp)
                holder->Cancelled = true;
        }
        // The real call is made for every handle, including forged and stale ones, so the
        // conversation must ignore those itself.
        Conversation->CancelCallback(handle);
    }

    // Where the next reply with this id goes, and what it releases.
    TRequest *Route(const TFrame &frame)
    {
        // After close no frame reaches anyone, and ids outside the table, including 0 and
        // negatives, reach no one.
        if (ModelClosed || frame.Id < 1 || static_cast<size_t>(frame.Id) > Slots.size())
            return nullptr;
        TRequest *holder = Slots[static_cast<size_t>(frame.Id - 1)];
        if (!holder)
            return nullptr;
        // A plain request's slot is freed by its first reply even when it was cancelled. Example:
        // with a plain request in Slots[2], a frame with id 3 returns it and clears the slot, and
        // a second id 3 returns null.
        if (!holder->Keep)
            Slots[static_cast<size_t>(frame.Id - 1)] = nullptr;
        return holder->Cancelled ? nullptr : holder;
    }

    void Called(TRequest &request, bool success, const std::string &body, const TMessageToServer &message)
    {
        FUZZ_CHECK(!request.Cancelled, "a cancelled callback was called");
        FUZZ_CHECK(request.Failures == 0, "a callback was called after its failure");
        FUZZ_CHECK(message == request.Message, "a callback got another request's message");
        // OnResponse reports every success and the failure of a plain request, but not the failure
        // of a kept one.
        const bool observed = success || !request.Keep;
        if (observed) {
            FUZZ_CHECK(Observed && Observed->Success == success && Observed->Body == body &&
                           Observed->Message == message,
                       "OnResponse did not see this response first");
        } else {
            FUZZ_CHECK(!Observed, "OnResponse saw the failure of a kept request");
        }
        Observed.reset();

        if (!success) {
            FUZZ_CHECK(body.empty(), "a failure carries a body");
            ++request.Failures;
            // A refused request fails inside SendMessage and is not in the expected-failure queue.
            if (ImmediateFailure == &request) {
                ImmediateFailure = nullptr;
                return;
            }
            FUZZ_CHECK(!ExpectedFailures.empty() && ExpectedFailures.front() == &request,
                       "a request failed out of turn");
            ExpectedFailures.pop_front();
            return;
        }

        // The next frame that reaches anyone must be this one.
        for (;;) {
            FUZZ_CHECK(!Frames.empty(), "a reply was delivered that the server did not send");
            const TFrame frame = Frames.front();
            Frames.pop_front();
            TRequest *target = Route(frame);
            if (!target)
                continue;
            FUZZ_CHECK(target == &request,
                       "reply with id " + std::to_string(frame.Id) + " reached the wrong request");
            FUZZ_CHECK(frame.Body == body, "reply body changed on the way");
            break;
        }
        ++request.Successes;
        if (!request.Keep)
            FUZZ_CHECK(request.Successes == 1, "a plain request got a second reply");

        // Actions nest at most two callbacks deep, which bounds recursion through requests sent
        // from callbacks.
        if (Depth >= 2)
            return;
        ++Depth;
        struct TDepthGuard
        {
            int &Depth;
            // Also restores Depth when Act throws out of an acThrow callback.
            ~TDepthGuard() { --Depth; }
        } guard{Depth};
        Act(request);
    }

    void Act(TRequest &request)
    {
        switch (request.Action) {
        case acNothing:
            break;
        case acSendRequest:
            // ActionTarget supplies everything. Example: 10 gives a kept request (10 is even) with
            // action 10 % 8 = acCancelOther and target 10 / 3 = 3.
            SendRequest(request.ActionTarget % 2 == 0, static_cast<TAction>(request.ActionTarget % acCount),
                        request.ActionTarget / 3,
                        {{"command", "from a callback"}, {"n", std::to_string(Requests.size())}});
            break;
        case acCancelOther:
            if (!Requests.empty())
                Cancel(Requests[request.ActionTarget % Requests.size()]->Handle);
            break;
        case acCloseConversation:
            if (Conversation)
                Conversation->CloseConversation();
            break;
        case acDropConnection:
            if (TransportConnected())
                Transport->DropConnection();
            break;
        case acDestroyConversation:
            if (Conversation)
                DestroyConversation();
            break;
        case acThrow:
            // Throws out of the callback into the conversation that called it.
            throw Exception("callback failed");
        case acSendEmptyMessage:
            // A single nameless field, so the request is refused and fails at once.
            SendRequest(false, acNothing, 0, {{"", "nameless"}});
            break;
        default:
            break;
        }
    }

    // ---- the server's side ----

    void DeliverFrames()
    {
        if (!TransportConnected())
            return;
        std::string plain;
        // Half of the frames reuse a known request's id, which is 0 for requests that were never
        // registered; one in six takes a small id from -2 to 20; the rest take any 32-bit id.
        const int count = Fdp.ConsumeIntegralInRange<int>(1, 6);
        std::vector<TFrame> frames;
        for (int i = 0; i < count; ++i) {
            TFrame frame;
            switch (Fdp.ConsumeIntegralInRange<int>(0, 5)) {
            case 0:
            case 1:
            case 2:
                frame.Id =
                    Requests.empty()
                        ? 1
                        : Requests[Fdp.ConsumeIntegralInRange<size_t>(0, Requests.size() - 1)]->Handle.Id;
                break;
            case 3:
                frame.Id = Fdp.ConsumeIntegralInRange<std::int32_t>(-2, 20);
                break;
            default:
                frame.Id = Fdp.ConsumeIntegral<std::int32_t>();
                break;
            }
            frame.Body = Fdp.ConsumeRandomLengthString(Fdp.ConsumeBool() ? 16 : 300);
            AppendWireFrame(plain, frame.Id, frame.Body);
            frames.push_back(frame);
        }
        // Now and then a length no frame may have, after the good frames.
        bool badLength = false;
        // About one batch in twenty. The bad frame is not put in Frames because it must reach no
        // request.
        if (Fdp.ConsumeIntegralInRange<int>(0, 19) == 0) {
            badLength = true;
            // Id 1, then a length that is negative or above MaxReplyBodyLength.
            AppendWireInt32(plain, 1);
            AppendWireInt32(plain, Fdp.ConsumeBool() ? Fdp.ConsumeIntegralInRange<std::int32_t>(INT32_MIN, -1)
                                                     : Fdp.ConsumeIntegralInRange<std::int32_t>(
                                                           MaxReplyBodyLength + 1, INT32_MAX));
        }
        for (const TFrame &frame : frames)
            Frames.push_back(frame);

        ServerStream->Write(plain);
        // Flushing makes every byte of this batch available now. Output is moved out and cleared,
        // and the compressor's stream carries on across batches.
        ServerStream->Flush();
        std::string compressed = std::move(ServerStream->Output);
        ServerStream->Output.clear();
        // Cut into up to four received chunks.
        std::vector<size_t> cuts;
        // Example: 100 compressed bytes, 3 pieces, and random cuts 40 and 10 sort to 10, 40, 100,
        // which gives the chunks 0–10, 10–40 and 40–100. A cut equal to the previous one is
        // skipped as empty.
        const int pieces = Fdp.ConsumeIntegralInRange<int>(1, 4);
        for (int i = 1; i < pieces; ++i)
            cuts.push_back(Fdp.ConsumeIntegralInRange<size_t>(0, compressed.size()));
        cuts.push_back(compressed.size());
        std::sort(cuts.begin(), cuts.end());
        size_t from = 0;
        for (size_t to : cuts) {
            // A callback may drop the transport mid-batch; the rest of the batch is then never
            // delivered.
            if (!TransportConnected())
                break;
            if (to > from)
                Transport->Deliver(compressed.substr(from, to - from));
            from = to;
            // A long read is delivered over later turns of the event loop.
            while (Conversation && Conversation->InputContinues())
                QCoreApplication::sendPostedEvents();
        }
        // Every frame sent has been handed out by now.
        while (!Frames.empty()) {
            const TFrame frame = Frames.front();
            Frames.pop_front();
            FUZZ_CHECK(Route(frame) == nullptr,
                       "reply with id " + std::to_string(frame.Id) + " was not delivered to its request");
        }
        // The bad length can only be demanded to close the conversation when every chunk arrived.
        if (badLength && Conversation && from == compressed.size())
            FUZZ_CHECK(Conversation->State() == TTalkWithServer::Closed,
                       "a bad frame length did not end the conversation");
        // An open conversation must have consumed every complete frame it received.
        if (Conversation && Conversation->State() != TTalkWithServer::Closed)
            FUZZ_CHECK(Conversation->BufferedInput() == 0, "complete frames were left in the buffer");
    }

    // What the conversation wrote decodes to the messages it accepted, in
    // order: all of them while it is connected and its output was flushed,
    // a prefix once it closed.
    void CheckWritten(bool flushFirst)
    {
        // Only a live, connected transport has a stream worth checking.
        if (!Conversation || !TransportConnected())
            return;
        // Runs posted events first so deferred writes reach the transport.
        if (flushFirst)
            FuzzDeliverPostedEvents();
        const std::string all = Transport->AllSent();
        FUZZ_CHECK(all.compare(0, WirePreamble().size(), WirePreamble()) == 0,
                   "the stream does not start with the preamble");
        TZLibDecompressor inflater;
        inflater.Decompress(all.substr(WirePreamble().size()));
        const std::vector<TMessageToServer> messages = DecodeMessages(inflater.Output);
        // Only a Connected conversation must have written every accepted message; otherwise the
        // written messages only need to be a prefix of them.
        const bool complete = Conversation->State() == TTalkWithServer::Connected;
        FUZZ_CHECK(complete ? messages.size() == Written.size() : messages.size() <= Written.size(),
                   "the conversation wrote " + std::to_string(messages.size()) + " messages, accepted " +
                       std::to_string(Written.size()));
        for (size_t i = 0; i < messages.size(); ++i)
            FUZZ_CHECK(messages[i] == Written[i],
                       "message " + std::to_string(i) + " was written differently");
    }

    // ---- the steps ----

    TMessageToServer MakeFuzzMessage()
    {
        TMessageToServer message;
        // Zero to three fields. About one in six is nameless; the others start with "n", so their
        // names are never empty.
        const int pairs = Fdp.ConsumeIntegralInRange<int>(0, 3);
        for (int i = 0; i < pairs; ++i) {
            TMessageField field;
            field.Name = Fdp.ConsumeIntegralInRange<int>(0, 5) == 0 ? std::string()
                                                                    : "n" + Fdp.ConsumeRandomLengthString(6);
            field.Value = Fdp.ConsumeRandomLengthString(12);
            message.push_back(field);
        }
        return message;
    }

    void Step()
    {
        // The step that finds no conversation only makes a new one.
        if (!Conversation) {
            NewConversation();
            return;
        }
        // Sending takes 3 of 16 choices and delivering frames takes 4; the rest cancel, send
        // without a callback, connect, drop, close, destroy or check.
        switch (Fdp.ConsumeIntegralInRange<int>(0, 15)) {
        case 0:
        case 1:
        case 2: {
            const bool keep = Fdp.ConsumeBool();
            const auto action = static_cast<TAction>(Fdp.ConsumeIntegralInRange<int>(0, acCount - 1));
            const size_t target = Fdp.ConsumeIntegral<std::uint16_t>();
            TMessageToServer message = MakeFuzzMessage();
            if (message.empty() && Fdp.ConsumeBool())
                message = {{"command", "ping"}};
            SendRequest(keep, action, target, message);
            break;
        }
        case 3:
            SendWithoutCallback(MakeFuzzMessage());
            break;
        case 4:
            if (!Requests.empty())
                Cancel(Requests[Fdp.ConsumeIntegralInRange<size_t>(0, Requests.size() - 1)]->Handle);
            break;
        case 5: {
            TRequestHandle handle;
            handle.Id = Fdp.ConsumeIntegralInRange<std::int32_t>(-1, 20);
            // A forged handle, sometimes with a real stamp but a random id, which tests the stamp
            // match in Cancel.
            handle.Stamp = Fdp.ConsumeBool() && !Requests.empty() ? Requests.back()->Handle.Stamp
                                                                  : Fdp.ConsumeIntegral<std::int64_t>();
            Cancel(handle);
            break;
        }
        case 6:
        case 7:
        case 8:
        case 9:
            DeliverFrames();
            break;
        case 10:
            FuzzDeliverPostedEvents();
            CheckWritten(false);
            break;
        case 11:
            // Connect is only tried on a conversation that has never had a connection.
            if (Conversation->State() == TTalkWithServer::NotConnected && !Conversation->ServerConnection()) {
                FailNextConnect = Fdp.ConsumeIntegralInRange<int>(0, 7) == 0;
                Conversation->Connect();
                // The memory server accepts at once unless this connect was set to fail.
                if (TransportAlive && *TransportAlive &&
                    Transport->State == TMemoryServerConnection::Connecting && !FailNextConnect)
                    Transport->AcceptConnection();
            }
            break;
        case 12:
            if (TransportConnected())
                Transport->DropConnection();
            break;
        case 13:
            // Checked first, because closing may take the transport away.
            CheckWritten(true);
            Conversation->CloseConversation();
            break;
        case 14:
            CheckWritten(true);
            DestroyConversation();
            break;
        default:
            if (TransportConnected())
                Transport->RaiseDebugMessage(Fdp.ConsumeRandomLengthString(8));
            break;
        }
    }

    void CheckEnd()
    {
        // Every predicted failure must have arrived by the end of the run.
        FUZZ_CHECK(ExpectedFailures.empty(), "requests left without their failure");
        for (const auto &request : Requests) {
            FUZZ_CHECK(request->Failures <= 1, "a request failed more than once");
            if (request->Cancelled)
                continue;
            // Cancelled requests are skipped. A kept or refused request ends with exactly one
            // failure; a registered plain request ends with one success or one failure.
            if (request->Keep || !request->Registered)
                FUZZ_CHECK(request->Failures == 1, "a request did not fail exactly once at the end");
            else
                FUZZ_CHECK(request->Successes + request->Failures == 1,
                           "a plain request did not end exactly once");
        }
    }

    FuzzedDataProvider &Fdp;
    std::unique_ptr<TTalkWithServer> Conversation;
    TMemoryServerConnection *Transport = nullptr;
    std::shared_ptr<bool> TransportAlive;
    bool FailNextConnect = false;
    std::unique_ptr<TZLibCompressor> ServerStream;

    std::vector<std::unique_ptr<TRequest>> Requests;
    // Index i holds the request with id i + 1; null marks a free slot.
    std::vector<TRequest *> Slots; // the model of the pending-request table
    bool ModelClosed = false;
    // Checked by Called and drained at the end of DeliverFrames.
    std::deque<TFrame> Frames; // sent, not yet accounted for
    // Filled by Disconnected in table order; Called pops them from the front.
    std::deque<TRequest *> ExpectedFailures;
    // The refused request whose failure must come before SendMessage returns.
    TRequest *ImmediateFailure = nullptr;
    std::optional<TObserved> Observed;
    std::vector<TMessageToServer> Written; // messages the conversation accepted, in order
    // How many callbacks are acting; Called reads it to bound nesting.
    int Depth = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Runs once per process, before any input.
    FuzzInitializeApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider fdp(data, size);
    {
        // The harness is scoped so it and its conversation are gone before the debug window is
        // drained.
        THarness harness(fdp);
        harness.Run();
    }
    FuzzDrainDebugWindow();
    return 0;
}
