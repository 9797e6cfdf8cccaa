/*
 * Fetches the update manifest over HTTP and decides whether the running build must be replaced. A
 * request object sends the message, reads the body, judges it and queues the completion, while a
 * timer on the main queue cancels it if it takes too long. Every step that fails, and every
 * manifest that does not demand an update, yields an empty answer, so a broken endpoint never
 * blocks startup. Only a matching manifest with a higher minimum and an accepted download path
 * yields an address.
 */
#include "halvio/update/RequiredUpdateCheck.h"

#include "halvio/update/UpdateEndpoint.h"
#include "halvio/update/UpdateLog.h"
#include "halvio/update/UpdateManifest.h"
#include "halvio/update/VersionComparison.h"

#include "halvio/navigation/Uri.h"

#include <platform/settings/TestOverrides.h>

#include <libsoup/soup.h>

#include <memory>
#include <vector>

namespace halvio {

namespace {

// A manifest is a few hundred bytes; anything far larger is not one.
constexpr gsize kMaximumManifestSize = 64 * 1024;

SoupSession *createSession()
{
    SoupSession *session = soup_session_new();
    // Only a test program names a certificate here.
    const std::string testAuthority = platform::testOverrides().trustedCertificateFile;
    if (!testAuthority.empty()) {
        GError *error = nullptr;
        // For this session the file's certificates replace the default trust. The session takes
        // its own reference to the database, so ours is dropped. If the file cannot be read, the
        // session keeps the default trust.
        GTlsDatabase *database = g_tls_file_database_new(testAuthority.c_str(), &error);
        if (database) {
            soup_session_set_tls_database(session, database);
            g_object_unref(database);
        } else {
            updateLog().error(std::string("Halvio could not read the test certificate: ") + error->message);
            g_error_free(error);
        }
    }
    return session;
}

// One session for the life of the process, like the platform's shared session.
SoupSession *sharedSession()
{
    static SoupSession *session = createSession();
    return session;
}

// One check in flight. It must be owned by a shared_ptr before send() is called, because each
// pending GLib operation holds a strong reference that keeps the object alive until its callback
// has run. Once the last callback lets go, the object is destroyed.
class UpdateRequest : public std::enable_shared_from_this<UpdateRequest> {
public:
    UpdateRequest(const RequiredUpdateCheckSettings &settings, UpdateEndpoint endpoint, platform::Queue &mainQueue,
                  RequiredUpdateCompletion completion)
        : settings_(settings)
        , endpoint_(std::move(endpoint))
        , mainQueue_(mainQueue)
        , completion_(std::move(completion))
        , cancellable_(g_cancellable_new())
    {
    }

    ~UpdateRequest()
    {
        if (message_)
            g_object_unref(message_);
        if (stream_)
            g_object_unref(stream_);
        g_object_unref(cancellable_);
    }

    // False when the endpoint is not something the session can request.
    bool send()
    {
        // Null when the URL cannot be parsed. Nothing has been scheduled by then, so the caller
        // can still answer by itself without a second answer following.
        message_ = soup_message_new(SOUP_METHOD_GET, endpoint_.url.c_str());
        if (!message_)
            return false;
        soup_message_headers_replace(soup_message_get_request_headers(message_), "Accept", "application/json");

        // The timer holds only a weak reference, so a finished request is freed at once instead of
        // lingering until the deadline.
        std::weak_ptr<UpdateRequest> weak = weak_from_this();
        mainQueue_.asyncAfter(kUpdateCheckTimeout, [weak] {
            if (auto self = weak.lock())
                self->timeOut();
        });
        // GLib passes a plain pointer, so the strong reference travels in a heap-allocated
        // shared_ptr that take() frees in the callback.
        soup_session_send_async(sharedSession(), message_, G_PRIORITY_DEFAULT, cancellable_, &UpdateRequest::sent,
                                new std::shared_ptr<UpdateRequest>(shared_from_this()));
        return true;
    }

private:
    // Moves the reference out of its heap holder and deletes the holder. Call it exactly once per
    // callback, or the holder is leaked or freed twice.
    static std::shared_ptr<UpdateRequest> take(gpointer data)
    {
        auto *holder = static_cast<std::shared_ptr<UpdateRequest> *>(data);
        std::shared_ptr<UpdateRequest> self = std::move(*holder);
        delete holder;
        return self;
    }

    static void sent(GObject *session, GAsyncResult *result, gpointer data)
    {
        const std::shared_ptr<UpdateRequest> self = take(data);
        GError *error = nullptr;
        self->stream_ = soup_session_send_finish(SOUP_SESSION(session), result, &error);
        if (!self->stream_)
            return self->failed(error);

        const unsigned status = soup_message_get_status(self->message_);
        if (status < 200 || status > 299) {
            updateLog().notice("Halvio update check returned HTTP " + std::to_string(status) +
                               "; continuing startup.");
            return self->finish(std::nullopt);
        }
        // One byte more than the limit, so an oversized body can be told from one that just fits:
        // 65536 bytes are accepted, while a longer body fills all 65537 and is refused in read().
        // The buffer must not be resized while the read is pending.
        self->body_.resize(kMaximumManifestSize + 1);
        g_input_stream_read_all_async(self->stream_, self->body_.data(), self->body_.size(), G_PRIORITY_DEFAULT,
                                      self->cancellable_, &UpdateRequest::read,
                                      new std::shared_ptr<UpdateRequest>(self));
    }

    static void read(GObject *stream, GAsyncResult *result, gpointer data)
    {
        const std::shared_ptr<UpdateRequest> self = take(data);
        GError *error = nullptr;
        gsize length = 0;
        if (!g_input_stream_read_all_finish(G_INPUT_STREAM(stream), result, &length, &error))
            return self->failed(error);
        if (length > kMaximumManifestSize) {
            updateLog().notice("Halvio update manifest could not be decoded; continuing startup: The data is larger "
                               "than " + std::to_string(kMaximumManifestSize) + " bytes.");
            return self->finish(std::nullopt);
        }
        // Drops the unused tail, which would otherwise reach the JSON decoder as zero bytes.
        self->body_.resize(length);
        self->finish(self->judge());
    }

    // Turns the body into the download address, or nothing when startup may continue. The identity
    // checks come first, so a manifest for another platform or architecture is logged and ignored
    // before its version demands are looked at.
    std::optional<std::string> judge() const
    {
        const auto decoded = decodeUpdateManifest(std::string_view(body_.data(), body_.size()));
        if (const auto *error = std::get_if<ManifestDecodingError>(&decoded)) {
            updateLog().notice("Halvio update manifest could not be decoded; continuing startup: " +
                               error->description);
            return std::nullopt;
        }
        const auto &manifest = std::get<HalvioDesktopUpdateManifest>(decoded);
        if (manifest.schemaVersion != 1 || manifest.platform != settings_.platform ||
            manifest.architecture != settings_.architecture) {
            updateLog().notice("Halvio update manifest did not match this app; continuing startup.");
            return std::nullopt;
        }
        // An update is forced only if it is both available and required and names a version, a
        // build and a path. Anything less is a normal answer and is not logged.
        if (!manifest.available || !manifest.required || !manifest.minimumVersion || !manifest.minimumBuild ||
            !manifest.downloadPath)
            return std::nullopt;

        const RunningVersion running = settings_.runningVersion ? settings_.runningVersion() : RunningVersion{};
        const auto below =
            isBelowRequiredVersion(running.version, running.build, *manifest.minimumVersion, *manifest.minimumBuild);
        // `below` has three states. Unreadable versions, including the empty ones used when no
        // version source is set, give no value and count as not below.
        if (below != true)
            return std::nullopt;

        auto download = safeDownloadURL(endpoint_, *manifest.downloadPath);
        if (!download)
            updateLog().notice("Halvio required update manifest contained an unsafe download path; continuing startup.");
        return download;
    }

    // Does not answer itself: cancelling makes the pending operation end with an error, and
    // failed() then answers. `timedOut_` is set first so that failed() can name the cause.
    void timeOut()
    {
        if (finished_)
            return;
        timedOut_ = true;
        g_cancellable_cancel(cancellable_);
    }

    // Takes ownership of `error`, which must not be null.
    void failed(GError *error)
    {
        // Our own deadline cancels the request; report it as the timeout it is.
        const std::string description = timedOut_ ? "The request timed out." : error->message;
        g_error_free(error);
        updateLog().notice("Halvio update check failed; continuing startup: " + description);
        finish(std::nullopt);
    }

    // The first call wins; later ones do nothing. The completion is queued rather than called, so
    // it does not run inside a GLib callback, and the lambda owns all it needs in case the request
    // is gone by then.
    void finish(std::optional<std::string> downloadURL)
    {
        if (finished_)
            return;
        finished_ = true;
        mainQueue_.async([completion = std::move(completion_), downloadURL = std::move(downloadURL)] {
            completion(downloadURL);
        });
    }

    const RequiredUpdateCheckSettings settings_;
    const UpdateEndpoint endpoint_;
    // Held by reference, so the queue must outlive the request.
    platform::Queue &mainQueue_;
    RequiredUpdateCompletion completion_;
    GCancellable *cancellable_;
    SoupMessage *message_ = nullptr;
    GInputStream *stream_ = nullptr;
    std::vector<char> body_;
    // These flags have no lock. The timer on `mainQueue_` and the GLib callbacks both use them, so
    // the two must run on the same thread.
    bool timedOut_ = false;
    bool finished_ = false;
};

} // namespace

void checkForRequiredUpdate(const RequiredUpdateCheckSettings &settings, platform::Queue &mainQueue,
                            RequiredUpdateCompletion completion)
{
    if (settings.localDevelopmentBuild)
        return completion(std::nullopt);

    if (!parseUri(settings.bootstrapURL))
        return completion(std::nullopt);
    auto endpoint = updateEndpointFor(settings.bootstrapURL, settings.platform, settings.architecture);
    if (!endpoint) {
        updateLog().notice("Halvio update check skipped: could not construct the update endpoint URL.");
        return completion(std::nullopt);
    }
    // `completion` is copied, not moved, because it is still needed below when send() returns
    // false.
    auto request = std::make_shared<UpdateRequest>(settings, std::move(*endpoint), mainQueue, completion);
    if (!request->send()) {
        updateLog().notice("Halvio update check skipped: could not construct the update endpoint URL.");
        completion(std::nullopt);
    }
}

} // namespace halvio
