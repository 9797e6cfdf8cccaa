#pragma once

// The relay between the page and the OBS WebSocket server: one connection at a time, the Hello/Identify
// handshake, the page's requests out and everything else OBS sends back to the page.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class SerialQueue;
}

namespace halvio {

struct OBSMessage;

// The text of one message as it was received, shared without copying; readable from any thread.
using ReceivedText = std::shared_ptr<const std::string_view>;

// One WebSocket connection to the OBS server, as the relay uses it. Bound to the main thread.
class OBSConnection {
public:
    virtual ~OBSConnection();

    // Sends one text message; on failure the reason: the connection is not open (in the platform's words),
    // or OBS has stopped taking what is sent, in which case the connection is being closed.
    virtual std::optional<std::string> sendText(std::string text) = 0;
    // Why a message would be refused now, were it sent after `onTheWay` bytes that are yet to be handed to
    // the connection, asked before anything is spent on it: the reasons sendText gives, with the same effect,
    // counting those bytes among what waits to go out.
    virtual std::optional<std::string> refusal(std::uint64_t onTheWay) = 0;
    // Closes the connection with 1001 (going away) and no reason, or abandons its opening. Its end is
    // still reported.
    virtual void goAway() = 0;
};

// What a connection reports, on the main thread. Binary messages are not reported.
struct OBSConnectionEvents {
    std::function<void(ReceivedText text)> textReceived;
    // Once, when the connection is over: it could not be opened, or either side closed it.
    std::function<void()> ended;
};

// Opens connections to the OBS WebSocket server. Bound to the main thread.
class OBSConnector {
public:
    virtual ~OBSConnector();

    // A connection on its way to open. It keeps itself alive until it has reported its end, and never
    // reports before this returns.
    virtual std::shared_ptr<OBSConnection> open(OBSConnectionEvents events) = 0;
};

// Keeps the one connection to OBS for the page. Apart from the handshake it interprets nothing: page
// requests go out as Request messages unchecked, and every JSON object OBS sends except Hello goes to the
// page as it came. Each connection that ends, the current one or one a "connect" replaced, tells the page
// once with {"op": 99, "d": {"message": "OBS WebSocket unavailable."}}; a failed send tells it with the
// reason, and so does a page request whose data could not be read. Text that is not a JSON object is dropped. The password lives in memory only and goes nowhere but into
// the authentication string.
//
// Bound to the main thread. The connection's messages and its end arrive on the main context too, where
// libsoup runs, so the connection and the password are read and written on one thread and need no lock.
// Reading OBS's messages and writing the page's scripts for them, which for a message of megabytes takes
// long, happens on a queue of the relay's own; the results come back to the main thread in the order the
// messages came, and the page is handed one script at a time, the next once it has run the last. What
// waits for the page is bounded: a connection whose messages come faster than the page takes them, past
// kMaximumWaitingBytes, is closed. The page's requests are checked and written out on a second queue of the
// relay's own, and go out in the order they came; one that comes while what waits to go out is past the
// connection's limit is refused before its data is read at all. Callbacks hold the relay weakly and do
// nothing once it is gone.
class OBSRelay : public std::enable_shared_from_this<OBSRelay> {
public:
    // Runs a script in the page, if the page is still there, and calls `done` on the main thread once the
    // page has run it or it has been dropped.
    using PageScript = std::function<void(const std::string &script, std::function<void()> done)>;

    // The most that messages from OBS and their scripts may hold while they wait for the page.
    static constexpr std::size_t kMaximumWaitingBytes = 256 * 1024 * 1024;

    static std::shared_ptr<OBSRelay> create(std::unique_ptr<OBSConnector> connector, PageScript runInPage);
    // Closes the current connection with 1001.
    ~OBSRelay();
    OBSRelay(const OBSRelay &) = delete;
    OBSRelay &operator=(const OBSRelay &) = delete;

    // Closes the current connection, if any, with 1001 without waiting for it, and opens a new one that
    // will authenticate with `password`. Returns at once; the page learns the outcome from OBS's messages.
    void connect(std::string password);
    // The JSON text of a page request's requestData; nothing when it cannot be written as JSON. Called at
    // most once, on the main thread, and only for a request that may go out.
    using RequestDataText = std::function<std::optional<std::string>()>;
    // Sends a page request as op 6, after the requests before it; dropped without an answer while there has
    // been no "connect". Refused with op 99 when the connection would refuse it or its data cannot be sent;
    // then `requestData` is not called, or its text is not sent.
    void send(const std::string &requestType, const std::string &requestId, const RequestDataText &requestData);

private:
    OBSRelay(std::unique_ptr<OBSConnector> connector, PageScript runInPage);

    void received(std::uint64_t connectionNumber, ReceivedText text);
    void read(std::uint64_t connectionNumber, std::size_t textSize, OBSMessage message);
    void sendRaw(const nlohmann::json &message);
    // Hands `message` to the page after the outcomes of the page's requests before it.
    void emitAfterRequests(nlohmann::json message);
    // Hands `message` to the page after everything before it.
    void emit(nlohmann::json message);
    void queueScript(std::string script);
    void runNextScript();

    const std::unique_ptr<OBSConnector> connector_;
    const PageScript runInPage_;
    std::shared_ptr<OBSConnection> connection_;
    // Which connection is current; a replaced connection's late messages are not acted on.
    std::uint64_t connectionNumber_ = 0;
    std::string password_;
    // Scripts ready for the page, in order, and whether the page is running one.
    std::deque<std::string> scripts_;
    bool pageBusy_ = false;
    // Bytes received and not yet run by the page: texts being read, scripts waiting and the one running.
    std::size_t waitingBytes_ = 0;
    // Bytes of page requests taken and not yet handed to their connection.
    std::uint64_t onTheWayBytes_ = 0;
    // Last, so that they stop before the rest goes.
    std::unique_ptr<platform::SerialQueue> reader_;
    std::unique_ptr<platform::SerialQueue> writer_;
};

} // namespace halvio
