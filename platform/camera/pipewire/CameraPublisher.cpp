/*
 * Reconciles the published PipeWire nodes with the camera list, one round per tick(). A round
 * first makes sure of the PipeWire connection, then reads the list, then removes nodes that no
 * longer fit before updating or creating the others. Cameras are stopped without the session lock,
 * while nodes are made, updated and destroyed under it. The didLog flags keep a lasting condition
 * to one message until it clears.
 */
#include "platform/camera/pipewire/CameraPublisher.h"

#include "platform/camera/pipewire/NodeName.h"
#include "platform/camera/pipewire/PublisherLog.h"
#include "platform/media/FourCC.h"

#include <algorithm>

namespace camera::pipewire {

using namespace std::chrono_literals;

namespace {

constexpr auto kPollInterval = 1000ms;
constexpr auto kFirstRetry = 500ms;
constexpr auto kLongestRetry = 5000ms;
// A service slow to answer once does not take every camera away from its
// consumers; one that stays away does.
constexpr int kFailedReadsBeforeRemoval = 3;

} // namespace

CameraPublisher::CameraPublisher(PipeWireSession& session) : session_(session), backoff_(kFirstRetry) {}

CameraPublisher::~CameraPublisher()
{
    removeAll();
}

// While PipeWire is away the waits grow from 500 to 1000, 2000, 4000 and then 5000 ms, where they
// stay; a successful connection resets them.
std::chrono::milliseconds CameraPublisher::tick()
{
    if (!ensureConnected()) {
        auto wait = backoff_;
        backoff_ = std::min(backoff_ * 2, std::chrono::milliseconds(kLongestRetry));
        return wait;
    }
    backoff_ = kFirstRetry;

    std::vector<feed::CameraSource> sources;
    Status status = feed::readCameraSources(sources);
    if (status != Status::noError) {
        if (!didLogServiceMissing_)
            publisherLog().error(feed::cameraListFailure(status));
        didLogServiceMissing_ = true;
        // The first two failures in a row keep the nodes and the third removes them. A successful
        // read sets the count back to zero.
        if (++failedReads_ >= kFailedReadsBeforeRemoval)
            removeAll();
        return kPollInterval;
    }
    if (didLogServiceMissing_)
        publisherLog().notice("Reading the camera list again");
    didLogServiceMissing_ = false;
    failedReads_ = 0;
    publish(sources);
    return kPollInterval;
}

bool CameraPublisher::ensureConnected()
{
    if (session_.isConnected())
        return true;
    if (session_.hasCore()) {
        publisherLog().error("Lost the connection to PipeWire; reconnecting");
        // The nodes' streams were made on the old core, so they go before it is disconnected.
        removeAll();
        session_.disconnect();
    }
    std::string failure;
    if (!session_.connect(failure)) {
        if (!didLogPipeWireMissing_)
            publisherLog().error("PipeWire is not running (" + failure
                                 + "); no camera is published until it is, retrying");
        didLogPipeWireMissing_ = true;
        return false;
    }
    publisherLog().notice("Connected to PipeWire");
    didLogPipeWireMissing_ = false;
    return true;
}

void CameraPublisher::publish(const std::vector<feed::CameraSource>& sources)
{
    std::map<std::string, const feed::CameraSource*> wanted;
    for (const auto& source : sources) {
        const std::string nodeName = nodeNameOf(source);
        if (!source.format) {
            if (!didLogUnsupported_[nodeName])
                publisherLog().info("Camera \"" + source.name
                                    + "\" has an active format PipeWire is not offered; not published");
            didLogUnsupported_[nodeName] = true;
            continue;
        }
        didLogUnsupported_.erase(nodeName);
        // The map holds pointers into sources, used only during this call. When two sources yield
        // the same node name, emplace() keeps the first.
        wanted.emplace(nodeName, &source);
    }

    std::vector<std::unique_ptr<CameraNode>> gone;
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        auto match = wanted.find(it->first);
        // A node also goes when its name now belongs to another device or stream, since update()
        // takes over only the name and format. A source without a format is not in wanted, so its
        // node goes too.
        const bool sameStream = match != wanted.end() && match->second->device == it->second->source().device
            && match->second->stream == it->second->source().stream;
        // A node PipeWire refused is made again on the next round.
        if (sameStream && it->second->isConnected()) {
            ++it;
            continue;
        }
        gone.push_back(std::move(it->second));
        it = nodes_.erase(it);
    }
    removeNodes(std::move(gone));

    // Held for the whole loop, so PipeWire's callbacks cannot run on a node that is half made or
    // half updated.
    PipeWireSession::Lock lock(session_);
    for (const auto& [name, source] : wanted) {
        auto node = nodes_.find(name);
        if (node != nodes_.end())
            node->second->update(*source);
        else
            nodes_.emplace(name, std::make_unique<CameraNode>(session_, *source));
    }
}

void CameraPublisher::removeNodes(std::vector<std::unique_ptr<CameraNode>> nodes)
{
    if (nodes.empty())
        return;
    // Stopping cameras can block; PipeWire's loop keeps running meanwhile.
    for (auto& node : nodes)
        node->shutdownFeed();
    // Destroying the streams needs the lock; by now the feeds have been shut down, so the blocking
    // part is over.
    PipeWireSession::Lock lock(session_);
    for (auto& node : nodes)
        publisherLog().notice("Removed camera \"" + node->source().name + "\" from PipeWire");
    nodes.clear();
}

void CameraPublisher::removeAll()
{
    std::vector<std::unique_ptr<CameraNode>> all;
    for (auto& [name, node] : nodes_)
        all.push_back(std::move(node));
    nodes_.clear();
    removeNodes(std::move(all));
}

} // namespace camera::pipewire
