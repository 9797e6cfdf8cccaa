/*
 * Connects an extension's provider, devices and streams to the camera service: it publishes them
 * when a connection is made, runs the service's requests against their sources, and sends frames
 * out. Requests enter through received() and mostly end in answer(), which returns the request's
 * id with the result. Pulls run the other way: consume() stores a completion under a new id, and
 * consumeResult() or a lost connection completes it. mutex_ guards the maps of clients, starts and
 * pulls and is released before a source or completion is called, so a completion may pull again
 * without locking it twice.
 */
#include "platform/camera/extension/ExtensionLink.h"

#include "platform/camera/common/ManagedExtension.h"
#include "platform/camera/common/Status.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace camera {

using namespace camera::protocol;

namespace {

std::map<PropertyKey, PropertyState> statesOf(const PropertyMap& properties)
{
    std::map<PropertyKey, PropertyState> states;
    // A key given twice keeps its last value.
    for (const auto& [key, value] : properties)
        states[key] = PropertyState(value);
    return states;
}

// Only the keys that were asked for go back.
PropertyMap answerFor(const Properties& properties, const PropertyKeySet& keys)
{
    PropertyMap answer;
    for (const auto& [key, state] : properties.propertiesDictionary()) {
        // A property without a value is left out, so the asker sees the key missing rather than
        // empty.
        if (keys.contains(key) && !std::holds_alternative<std::monostate>(state.value()))
            answer.emplace_back(key, state.value());
    }
    return answer;
}

std::vector<std::string> keyList(const PropertyKeySet& keys)
{
    return std::vector<std::string>(keys.begin(), keys.end());
}

} // namespace

ExtensionLink::ExtensionLink(Provider& provider)
    : ServiceLink(Role::extension, "extension-" + std::to_string(getpid())), provider_(provider)
{
    // A process not started by the service sets no limit here. The limit ends the process by a
    // signal, not exit(), so that the extension's own SIGTERM handling, if it has any, can run.
    if (auto grace = managedOrphanGrace()) {
        setAbsenceLimit(*grace, [seconds = grace->count() / 1000.0] {
            std::fprintf(stderr, "camera extension: the camera service has been away for %.1f s; ending\n", seconds);
            kill(getpid(), SIGTERM);
        });
    }
}

ExtensionLink::~ExtensionLink()
{
    // Stopped here because this class's maps and mutex_ are destroyed before the base class
    // destructor runs.
    stop();
}

// Searches the provider's current devices on each call, so the id of a removed device gives null,
// which callers must handle.
std::shared_ptr<Device> ExtensionLink::deviceById(uint32_t localId) const
{
    for (const auto& device : provider_.devices()) {
        if (device->localID() == localId)
            return device;
    }
    return nullptr;
}

std::shared_ptr<Stream> ExtensionLink::streamById(uint32_t localId) const
{
    for (const auto& device : provider_.devices()) {
        for (const auto& stream : device->streams()) {
            if (stream->localID() == localId)
                return stream;
        }
    }
    return nullptr;
}

void ExtensionLink::publishDevice(const std::shared_ptr<Device>& device)
{
    // The device goes out before its streams because AddStream refers to it by id. A missing
    // legacy id is sent as an empty text.
    send(AddDevice{device->localID(), device->localizedName(), device->deviceID(),
                   device->legacyDeviceID().value_or(std::string()), keyList(device->source().availableProperties())});
    for (const auto& stream : device->streams())
        publishStream(*device, stream);
}

void ExtensionLink::publishStream(const Device& device, const std::shared_ptr<Stream>& stream)
{
    AddStream message;
    message.deviceId = device.localID();
    message.streamId = stream->localID();
    message.name = stream->localizedName();
    message.uid = stream->streamID();
    message.direction = stream->direction() == StreamDirection::sink ? Direction::sink : Direction::source;
    message.clockType = 0;
    // Formats keep the source's order, so an index in the message is the same index in formats().
    // Those past kMaxFormats are not published.
    for (const auto& format : stream->source().formats()) {
        const auto& description = format.formatDescription();
        message.formats.push_back({description.pixelFormat(), description.width(), description.height(),
                                   format.minFrameDuration(), format.maxFrameDuration(),
                                   format.validFrameDurations()});
        if (message.formats.size() == kMaxFormats)
            break;
    }
    message.keys = keyList(stream->source().availableProperties());
    send(message);
}

void ExtensionLink::unpublishDevice(const Device& device)
{
    send(RemoveDevice{device.localID()});
}

void ExtensionLink::connected()
{
    // Pulls made while the service was away were stored but not sent, so no result will come and
    // they fail here. They are swapped out first, because a completion may pull again and add to
    // consumes_ during the loop.
    std::map<uint32_t, Stream::ConsumeCompletion> stale;
    {
        std::lock_guard lock(mutex_);
        stale.swap(consumes_);
    }
    for (auto& [requestId, completion] : stale)
        completion(nullptr, 0, 0, false, Error{static_cast<int32_t>(Status::notRunning), "camera service was away"});
    send(PublishProvider{keyList(provider_.source().availableProperties())});
    for (const auto& device : provider_.devices())
        publishDevice(device);
}

void ExtensionLink::disconnected()
{
    std::map<uint32_t, std::multiset<uint32_t>> starts;
    std::map<uint32_t, Stream::ConsumeCompletion> consumes;
    std::map<uint32_t, Client> clients;
    {
        // The maps are emptied in one step, so a recorded start, pull or client is ended once and
        // the next connection begins with none.
        std::lock_guard lock(mutex_);
        starts.swap(outstandingStarts_);
        consumes.swap(consumes_);
        clients.swap(clients_);
    }
    // The service is gone, and with it every reader and producer: their
    // starts end here, before pending pulls fail.
    for (const auto& [streamId, clientIds] : starts) {
        auto stream = streamById(streamId);
        // One stopStream per recorded start: if client 4 started the stream twice and client 7
        // once, the set is {4, 4, 7} and the source is stopped three times. A stream that is gone
        // is skipped.
        for (size_t i = 0; stream && i < clientIds.size(); ++i) {
            Error ignored;
            stream->source().stopStream(&ignored);
        }
    }
    for (auto& [requestId, completion] : consumes)
        completion(nullptr, 0, 0, false, Error{static_cast<int32_t>(Status::notRunning), "camera service disconnected"});
    // Clients leave last, after their streams have been stopped.
    for (const auto& [clientId, client] : clients)
        provider_.source().disconnectClient(client);
}

// A failure goes out as Status::unspecified, whatever code the source put in the error; only the
// text, cut to kMaxTextLength, tells more. A caller that needs another status builds the Reply
// itself, as streamRequest() does.
void ExtensionLink::answer(uint32_t requestId, bool ok, const Error& error, PropertyMap properties)
{
    Reply reply;
    reply.requestId = requestId;
    reply.status = ok ? 0 : static_cast<int32_t>(Status::unspecified);
    if (!ok)
        reply.error = error.description.substr(0, kMaxTextLength);
    reply.properties = std::move(properties);
    send(reply);
}

void ExtensionLink::received(Message& message)
{
    if (auto* request = std::get_if<GetProperties>(&message)) {
        getProperties(*request);
    } else if (auto* request = std::get_if<SetProperties>(&message)) {
        setProperties(*request);
    } else if (auto* request = std::get_if<StreamRequest>(&message)) {
        streamRequest(*request);
    } else if (auto* result = std::get_if<ConsumeResult>(&message)) {
        consumeResult(*result);
    } else if (auto* connected = std::get_if<ClientConnected>(&message)) {
        Client client(connected->clientId, connected->pid, connected->name);
        Error error;
        bool accepted = provider_.source().connectClient(client, &error);
        // Only an accepted client is recorded, so one the source turned down gets no
        // disconnectClient() later.
        if (accepted) {
            std::lock_guard lock(mutex_);
            clients_.emplace(client.clientID(), client);
        }
        answer(connected->requestId, accepted, error);
    } else if (auto* gone = std::get_if<ClientDisconnected>(&message)) {
        std::optional<Client> client;
        {
            std::lock_guard lock(mutex_);
            auto found = clients_.find(gone->clientId);
            if (found != clients_.end()) {
                client = found->second;
                clients_.erase(found);
            }
        }
        if (client)
            provider_.source().disconnectClient(*client);
    }
}

void ExtensionLink::getProperties(const GetProperties& request)
{
    PropertyKeySet keys(request.keys.begin(), request.keys.end());
    Error error;
    if (request.kind == ObjectKind::provider) {
        auto properties = provider_.source().providerProperties(keys, &error);
        return answer(request.requestId, properties.has_value(), error,
                      properties ? answerFor(*properties, keys) : PropertyMap{});
    }
    if (request.kind == ObjectKind::device) {
        auto device = deviceById(request.objectId);
        if (!device)
            return answer(request.requestId, false, Error{0, "no such device"});
        auto properties = device->source().deviceProperties(keys, &error);
        return answer(request.requestId, properties.has_value(), error,
                      properties ? answerFor(*properties, keys) : PropertyMap{});
    }
    auto stream = streamById(request.objectId);
    if (!stream)
        return answer(request.requestId, false, Error{0, "no such stream"});
    auto properties = stream->source().streamProperties(keys, &error);
    answer(request.requestId, properties.has_value(), error, properties ? answerFor(*properties, keys) : PropertyMap{});
}

// The properties go to the source in one call with one result, so the reply names no failing key
// unless the source's error text does.
void ExtensionLink::setProperties(const SetProperties& request)
{
    Error error;
    bool ok = false;
    if (request.kind == ObjectKind::provider) {
        ok = provider_.source().setProviderProperties(ProviderProperties(statesOf(request.properties)), &error);
    } else if (request.kind == ObjectKind::device) {
        auto device = deviceById(request.objectId);
        if (!device)
            return answer(request.requestId, false, Error{0, "no such device"});
        ok = device->source().setDeviceProperties(DeviceProperties(statesOf(request.properties)), &error);
    } else {
        auto stream = streamById(request.objectId);
        if (!stream)
            return answer(request.requestId, false, Error{0, "no such stream"});
        ok = stream->source().setStreamProperties(StreamProperties(statesOf(request.properties)), &error);
    }
    answer(request.requestId, ok, error);
}

void ExtensionLink::streamRequest(const StreamRequest& request)
{
    auto stream = streamById(request.streamId);
    if (!stream)
        return answer(request.requestId, false, Error{0, "no such stream"});
    Error error;
    if (request.action == StreamAction::start) {
        // A client id with no entry still reaches authorizedToStartStream(), as a Client with that
        // id, process id 0 and an empty name.
        Client client(request.clientId, 0, {});
        {
            std::lock_guard lock(mutex_);
            auto found = clients_.find(request.clientId);
            if (found != clients_.end())
                client = found->second;
        }
        // Answered by hand because answer() would report unspecified, and this refusal has its own
        // status.
        if (!stream->source().authorizedToStartStream(client)) {
            Reply reply;
            reply.requestId = request.requestId;
            reply.status = static_cast<int32_t>(Status::illegalOperation);
            reply.error = "the extension did not authorize this client";
            send(reply);
            return;
        }
        bool ok = stream->source().startStream(&error);
        // Only a successful start is recorded, one entry per start, so that disconnected() can
        // pair each with a stop.
        if (ok) {
            std::lock_guard lock(mutex_);
            outstandingStarts_[request.streamId].insert(request.clientId);
        }
        return answer(request.requestId, ok, error);
    }
    {
        std::lock_guard lock(mutex_);
        auto& starts = outstandingStarts_[request.streamId];
        // Erasing by iterator takes out one entry: with {4, 4, 7}, a stop from client 4 leaves {4,
        // 7}. Erasing by value would drop both.
        auto found = starts.find(request.clientId);
        if (found != starts.end())
            starts.erase(found);
    }
    // The source is asked to stop even when no start was recorded for this client.
    answer(request.requestId, stream->source().stopStream(&error), error);
}

void ExtensionLink::sendFrame(const Stream& stream, const media::SampleBuffer& sample, uint32_t discontinuity,
                              uint64_t hostTimeNs)
{
    const auto& image = sample.imageBuffer();
    if (!image)
        return;
    SampleInfo info{image->pixelFormat(),        image->width(),          image->height(), sample.duration(),
                    sample.presentationTimeStamp(), sample.decodeTimeStamp(), sample.dataIsReady()};
    uint32_t streamId = stream.localID();
    // Qualified because this method hides the base class's function of the same name. The message
    // is built in a callback, since its buffer reference comes from the base class.
    ServiceLink::sendFrame(
        image, [&](const BufferRef& ref) -> Message { return SendFrame{streamId, ref, info, discontinuity, hostTimeNs}; },
        true);
}

void ExtensionLink::consume(const Stream& stream, const Client& client, Stream::ConsumeCompletion completion)
{
    uint32_t requestId = nextRequestId();
    {
        // Stored before the request is sent, so that a result arriving at once on another thread
        // finds it.
        std::lock_guard lock(mutex_);
        consumes_[requestId] = completion;
    }
    // Not sent while the service is away: the pull then fails when the
    // connection is back, never from inside this call, so a pulling loop
    // cannot recurse.
    send(Consume{requestId, stream.localID(), client.clientID()});
}

void ExtensionLink::consumeResult(const ConsumeResult& result)
{
    Stream::ConsumeCompletion completion;
    {
        std::lock_guard lock(mutex_);
        auto found = consumes_.find(result.requestId);
        if (found == consumes_.end())
            return;
        // Moved out and erased before it is called, so it runs once and can start the next pull.
        completion = std::move(found->second);
        consumes_.erase(found);
    }
    if (result.status == 0 && !result.frame) {
        completion(nullptr, 0, 0, false, std::nullopt); // the client stopped
        return;
    }
    if (result.status != 0) {
        completion(nullptr, 0, 0, result.moreWaiting,
                   Error{result.status, result.error.empty() ? "no sample buffer" : result.error});
        return;
    }
    const auto& frame = *result.frame;
    auto pixels = wrapFrame(frame);
    // Both steps need the wrapped buffer; without it nothing is dereferenced, and the empty
    // CreatedSample leads into the failure branch below.
    auto description = pixels ? std::optional(media::VideoFormatDescription::forImageBuffer(*pixels)) : std::nullopt;
    auto created = pixels ? media::SampleBuffer::create(
                                pixels, *description,
                                {frame.sample.duration, frame.sample.presentationTime, frame.sample.decodeTime},
                                frame.sample.dataReady)
                          : media::CreatedSample{};
    if (!created.sample) {
        // Without a wrapped buffer nothing here holds the frame, so its token is handed back by
        // message.
        if (!pixels)
            send(ReleaseFrame{frame.token});
        // The sequence number and discontinuity still go along, so the puller can tell which frame
        // was lost.
        completion(nullptr, frame.sequence, frame.discontinuity, result.moreWaiting,
                   Error{static_cast<int32_t>(Status::unspecified), "the frame's buffer is unavailable"});
        return;
    }
    completion(created.sample, frame.sequence, frame.discontinuity, result.moreWaiting, std::nullopt);
}

// Nothing is stored and no request id is given, so no reply is matched to this report.
void ExtensionLink::scheduledOutputChanged(const Stream& stream, const ScheduledOutput& output)
{
    send(ScheduledOutputChanged{stream.localID(), output.sequenceNumber, output.hostTimeInNanoseconds});
}

} // namespace camera
