// The relay's rules: connect and replace, the Hello/Identify handshake, requests out, events to the page.

#include "halvio/obs/OBSRelay.h"

#include "halvio/obs/OBSProtocol.h"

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
{
}

OBSRelay::~OBSRelay()
{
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
    events.textReceived = [weak, number](std::string_view text) {
        if (const auto self = weak.lock())
            self->received(number, text);
    };
    // The replaced connection's end reaches the page too: its pending receive has failed.
    events.ended = [weak] {
        if (const auto self = weak.lock())
            self->emit(relayFailure(kOBSUnavailableText));
    };
    connection_ = connector_->open(std::move(events));
}

void OBSRelay::send(const std::string &requestType, const std::string &requestId, nlohmann::json requestData)
{
    sendRaw(obsRequest(requestType, requestId, std::move(requestData)));
}

void OBSRelay::received(std::uint64_t connectionNumber, std::string_view text)
{
    // An Identify must go out on the connection whose Hello it answers, and the page has moved on from a
    // replaced connection.
    if (connectionNumber != connectionNumber_)
        return;
    const std::optional<nlohmann::json> message = parseJSONObject(text);
    if (!message)
        return;
    if (const std::optional<nlohmann::json> identify = identifyAnswering(*message, password_))
        sendRaw(*identify);
    else
        emit(*message);
}

void OBSRelay::sendRaw(const nlohmann::json &message)
{
    if (!connection_)
        return;
    if (const std::optional<std::string> error = connection_->sendText(jsonText(message)))
        emit(relayFailure(*error));
}

void OBSRelay::emit(const nlohmann::json &message)
{
    runInPage_(obsPageEventScript(message));
}

} // namespace halvio
