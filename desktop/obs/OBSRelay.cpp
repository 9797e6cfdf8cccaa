// The relay's rules: connect and replace, the Hello/Identify handshake, requests out, events to the page.

#include "halvio/obs/OBSRelay.h"

#include "halvio/obs/OBSProtocol.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"

namespace halvio {

OBSConnection::~OBSConnection() = default;
OBSConnector::~OBSConnector() = default;

std::shared_ptr<OBSRelay> OBSRelay::create(std::unique_ptr<OBSConnector> connector, PageScript runInPage)
{
    return std::shared_ptr<OBSRelay>(new OBSRelay(std::move(connector), std::move(runInPage)));
}

OBSRelay::OBSRelay(std::unique_ptr<OBSConnector> connector, PageScript runInPage)
    : connector_(std::move(connector))
    , runInPage_(std::move(runInPage))
    , reader_(std::make_unique<platform::SerialQueue>("obs-relay"))
    , writer_(std::make_unique<platform::SerialQueue>("obs-relay-out"))
{
}

OBSRelay::~OBSRelay()
{
    reader_.reset();
    writer_.reset();
    if (connection_)
        connection_->goAway();
}

void OBSRelay::connect(std::string password)
{
    if (connection_)
        connection_->goAway();
    password_ = std::move(password);
    const std::uint64_t number = ++connectionNumber_;
    const std::weak_ptr<OBSRelay> weak = weak_from_this();
    OBSConnectionEvents events;
    events.textReceived = [weak, number](ReceivedText text) {
        if (const auto self = weak.lock())
            self->received(number, std::move(text));
    };
    // The replaced connection's end reaches the page too: its pending receive has failed. It comes after the
    // outcomes of the requests before it, one of which may have ended it.
    events.ended = [weak] {
        if (const auto self = weak.lock())
            self->emitAfterRequests(relayFailure(kOBSUnavailableText));
    };
    connection_ = connector_->open(std::move(events));
}

void OBSRelay::send(const std::string &requestType, const std::string &requestId, const RequestDataText &requestData)
{
    if (!connection_)
        return;
    // Asked first: a page that posts faster than its requests can go out costs no more than this. What the
    // connection says is told at once: when it has just closed the connection, the page hears why before
    // the requests still on their way fail on it.
    if (std::optional<std::string> refusal = connection_->refusal(onTheWayBytes_))
        return emit(relayFailure(std::move(*refusal)));
    std::optional<std::string> data = requestData();
    if (!data)
        return emitAfterRequests(relayFailure(unwritableRequestDataText(requestId)));
    const std::size_t size = data->size();
    onTheWayBytes_ += size;
    // Checked and written out on the writer, in the order requests came, and sent on the connection that was
    // current when it came: one that a "connect" has closed since refuses it.
    const std::weak_ptr<OBSRelay> weak = weak_from_this();
    writer_->async([weak, connection = connection_, requestType, requestId, size, data = std::move(*data)] {
        std::optional<std::string> text = obsRequestText(requestType, requestId, data);
        platform::MainQueue::shared().async(
            [weak, connection, requestId, size, text = std::move(text)]() mutable {
                const auto self = weak.lock();
                if (!self)
                    return;
                self->onTheWayBytes_ -= size;
                if (!text)
                    self->emit(relayFailure(unwritableRequestDataText(requestId)));
                else if (const std::optional<std::string> error = connection->sendText(std::move(*text)))
                    self->emit(relayFailure(*error));
            });
    });
}

void OBSRelay::emitAfterRequests(nlohmann::json message)
{
    // Through the writer, after what it has still to do for the requests before.
    const std::weak_ptr<OBSRelay> weak = weak_from_this();
    writer_->async([weak, message = std::move(message)]() mutable {
        platform::MainQueue::shared().async([weak, message = std::move(message)]() mutable {
            if (const auto self = weak.lock())
                self->emit(std::move(message));
        });
    });
}

void OBSRelay::received(std::uint64_t connectionNumber, ReceivedText text)
{
    // An Identify must go out on the connection whose Hello it answers, and the page has moved on from a
    // replaced connection.
    if (connectionNumber != connectionNumber_)
        return;
    const std::size_t size = text->size();
    if (waitingBytes_ + size > kMaximumWaitingBytes) {
        // OBS sends faster than the page takes it in; its end tells the page.
        connection_->goAway();
        return;
    }
    waitingBytes_ += size;
    const std::weak_ptr<OBSRelay> weak = weak_from_this();
    reader_->async([weak, connectionNumber, text = std::move(text)] {
        OBSMessage message = readOBSMessage(*text);
        const std::size_t size = text->size();
        platform::MainQueue::shared().async([weak, connectionNumber, size, message = std::move(message)]() mutable {
            if (const auto self = weak.lock())
                self->read(connectionNumber, size, std::move(message));
        });
    });
}

void OBSRelay::read(std::uint64_t connectionNumber, std::size_t textSize, OBSMessage message)
{
    waitingBytes_ -= textSize;
    if (message.hello) {
        if (connectionNumber == connectionNumber_)
            sendRaw(*identifyAnswering(*message.hello, password_));
    } else if (!message.pageScript.empty()) {
        queueScript(std::move(message.pageScript));
    }
}

void OBSRelay::sendRaw(const nlohmann::json &message)
{
    if (!connection_)
        return;
    if (const std::optional<std::string> error = connection_->sendText(jsonText(message)))
        emit(relayFailure(*error));
}

void OBSRelay::emit(nlohmann::json message)
{
    // Through the reader, so that it reaches the page after the messages received before it.
    const std::weak_ptr<OBSRelay> weak = weak_from_this();
    reader_->async([weak, message = std::move(message)] {
        platform::MainQueue::shared().async([weak, script = obsPageEventScript(message)]() mutable {
            if (const auto self = weak.lock())
                self->queueScript(std::move(script));
        });
    });
}

void OBSRelay::queueScript(std::string script)
{
    waitingBytes_ += script.size();
    scripts_.push_back(std::move(script));
    runNextScript();
}

void OBSRelay::runNextScript()
{
    if (pageBusy_ || scripts_.empty())
        return;
    pageBusy_ = true;
    const std::string script = std::move(scripts_.front());
    scripts_.pop_front();
    const std::weak_ptr<OBSRelay> weak = weak_from_this();
    // The page may be gone, and then `done` comes at once; the next script goes on a later turn, so that
    // a long queue does not recurse.
    runInPage_(script, [weak, size = script.size()] {
        platform::MainQueue::shared().async([weak, size] {
            if (const auto self = weak.lock()) {
                self->waitingBytes_ -= size;
                self->pageBusy_ = false;
                self->runNextScript();
            }
        });
    });
}

} // namespace halvio
