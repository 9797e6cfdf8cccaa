/*
 * Matches the camera list to loopback devices once a round and owns the outputs that do the
 * writing. tick() reads the list, follow() updates or drops existing outputs, and then
 * findDevices() makes new ones for cameras without. That order matters: an output dropped in a
 * round frees its name and device before the search. The log flags and maps carry over between
 * rounds so that a lasting condition is not reported every second.
 */
#include "platform/camera/v4l2/LoopbackPublisher.h"

#include "platform/camera/v4l2/DevicePaths.h"
#include "platform/camera/v4l2/LoopbackDevices.h"
#include "platform/camera/v4l2/PublisherLog.h"

#include <algorithm>

namespace camera::v4l2 {

using namespace std::chrono_literals;

namespace {

constexpr auto kRoundInterval = 1000ms;
// A camera missing from the list for this many rounds has gone; one missing
// for fewer is coming back (its extension reconnecting after the camera
// service restarted), and its readers keep their device meanwhile.
constexpr int kRoundsBeforeRemoval = 5;

const char* kInstallAdvice =
    "Programs that open only /dev/video* cannot see the cameras until it is: install v4l2loopback-dkms, then "
    "reboot or run \"sudo modprobe v4l2loopback\" (the settings in /etc/modprobe.d/halvio-v4l2loopback.conf make "
    "one device for each camera). Waiting for it.";

} // namespace

LoopbackPublisher::LoopbackPublisher(Options options) : options_(std::move(options)) {}

LoopbackPublisher::~LoopbackPublisher() = default;

std::chrono::milliseconds LoopbackPublisher::tick()
{
    std::vector<feed::CameraSource> sources;
    // Returning here skips follow(), so missingRounds_ does not grow while the list cannot be
    // read, and an outage of any length removes no output.
    if (Status status = feed::readCameraSources(sources); status != Status::noError) {
        // Outputs stay while the service is away: readers keep their device
        // (showing black) and get the camera back when the service returns.
        if (!didLogServiceMissing_)
            publisherLog().error(feed::cameraListFailure(status));
        didLogServiceMissing_ = true;
        return kRoundInterval;
    }
    if (didLogServiceMissing_)
        publisherLog().notice("Reading the camera list again");
    didLogServiceMissing_ = false;

    // A camera's first source stream is the one its device shows.
    std::vector<feed::CameraSource> cameras;
    // A camera whose first stream has no format is left out as well, and follow() then counts it
    // as missing.
    std::copy_if(sources.begin(), sources.end(), std::back_inserter(cameras),
                 [](const feed::CameraSource& source) { return source.sourceIndex == 0 && source.format; });
    follow(cameras);
    // The scan of sysfs and the reading of the settings file are skipped while there are at least
    // as many outputs as cameras.
    if (cameras.size() > outputs_.size())
        findDevices(cameras);
    return kRoundInterval;
}

void LoopbackPublisher::follow(const std::vector<feed::CameraSource>& cameras)
{
    for (auto it = outputs_.begin(); it != outputs_.end();) {
        auto camera = std::find_if(cameras.begin(), cameras.end(),
                                   [&](const feed::CameraSource& each) { return each.name == it->first; });
        int& missing = missingRounds_[it->first];
        // The count starts at 0 for a new name and returns to 0 once the camera is listed again.
        // Missing for four rounds and then back, an output is kept; in the fifth missing round it
        // goes.
        missing = camera == cameras.end() ? missing + 1 : 0;
        // A failed output goes at once, even with its camera still listed. findDevices() can then
        // make a fresh one in the same tick.
        if (missing >= kRoundsBeforeRemoval || it->second->hasFailed()) {
            publisherLog().notice("Stopped writing camera \"" + it->first + "\" to " + it->second->devicePath()
                                  + (camera == cameras.end() ? ": the camera is gone" : ""));
            // `missing` refers into this map and must not be used after this line. The output is
            // erased last, because its key is still needed here.
            missingRounds_.erase(it->first);
            it = outputs_.erase(it);
            continue;
        }
        if (camera == cameras.end()) {
            ++it;
            continue;
        }
        // An unchanged source is left alone, so update() is called for a real difference and not
        // every round.
        if (!(*camera == it->second->source()))
            it->second->update(*camera);
        ++it;
    }
}

void LoopbackPublisher::findDevices(const std::vector<feed::CameraSource>& cameras)
{
    const auto devices = findLoopbackDevices(options_.sysfsDirectory, options_.deviceDirectory);
    if (devices.empty()) {
        if (!didLogNoModule_)
            publisherLog().notice(std::string("No v4l2loopback device is loaded. ") + kInstallAdvice);
        didLogNoModule_ = true;
        return;
    }
    didLogNoModule_ = false;

    // Read again at each search, so an edited file takes effect without a restart for cameras that
    // have no output yet.
    const DevicePaths settings = readDevicePaths(options_.devicePathsFile);
    for (const auto& problem : settings.problems)
        if (loggedSettings_.insert(problem).second)
            publisherLog().error(options_.devicePathsFile + ": " + problem);

    auto noteProblem = [this](const std::string& camera, const std::string& problem) {
        // A camera without an entry gets an empty text, which differs from the problem, so its
        // first problem is logged. The same text in later rounds stays quiet.
        auto& logged = loggedProblem_[camera];
        if (logged != problem)
            publisherLog().notice(problem);
        logged = problem;
    };
    for (const auto& camera : cameras) {
        if (outputs_.contains(camera.name))
            continue;
        auto device = deviceForCamera(camera.name, devices, settings.pathByCamera);
        if (!device) {
            auto configured = settings.pathByCamera.find(camera.name);
            noteProblem(camera.name, configured != settings.pathByCamera.end()
                            ? "Camera \"" + camera.name + "\" is set to " + configured->second
                                + ", which is not a v4l2loopback device"
                            : "No single v4l2loopback device is labelled \"" + camera.name
                                + "\"; camera \"" + camera.name + "\" is not written to one");
            continue;
        }
        // This also sees outputs added earlier in this loop, so of two cameras set to one path the
        // first in the list gets it.
        auto sharer = std::find_if(outputs_.begin(), outputs_.end(),
                                   [&](const auto& output) { return output.second->devicePath() == device->path; });
        if (sharer != outputs_.end()) {
            noteProblem(camera.name, device->path + " already shows camera \"" + sharer->first + "\"; camera \""
                                         + camera.name + "\" is not written to it");
            continue;
        }
        // Checked after the search for a sharer, since a device this program writes to can look
        // busy in the same way and would be blamed on another program.
        if (device->hasOtherWriter) {
            noteProblem(camera.name, device->path + " (\"" + device->label
                                         + "\") is in use by another program; camera \"" + camera.name
                                         + "\" is not written to it");
            continue;
        }
        // Forgetting the problem lets the same one be logged again if it comes back later.
        loggedProblem_.erase(camera.name);
        outputs_.emplace(camera.name, std::make_unique<CameraOutput>(camera, *device));
    }
}

} // namespace camera::v4l2
