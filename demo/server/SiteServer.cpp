/*
 * Runs an HTTP or HTTPS server on the IPv4 loopback address and answers from canned responses or
 * from files under one directory. libsoup calls handleRequest, which forwards to handle; that
 * records the request, tells the observer, then picks answerCanned if the exact path has an entry
 * and serveFile otherwise. Both reach respond unless the connection is dropped or held open. Held
 * messages and pending delay timers stay in members so the destructor can release them.
 * useCertificate has to come before listen, because https_ selects the listen option.
 */
#include "SiteServer.h"

#include <libsoup/soup.h>

#include <fstream>
#include <sstream>

namespace halvio::demo {

namespace {

constexpr std::string_view kUpdatePath = "/desktop-update.php";

// Matching is case-sensitive and uses the last extension: "app.min.js" is JavaScript, while
// "A.PNG" falls through to the generic binary type.
std::string contentTypeFor(const std::filesystem::path &file)
{
    const std::string extension = file.extension().string();
    // The site's pages keep the names the real web application gives them.
    if (extension == ".php" || extension == ".html")
        return "text/html; charset=utf-8";
    if (extension == ".css")
        return "text/css; charset=utf-8";
    if (extension == ".js")
        return "text/javascript; charset=utf-8";
    if (extension == ".json")
        return "application/json";
    if (extension == ".svg")
        return "image/svg+xml";
    if (extension == ".png")
        return "image/png";
    if (extension == ".jpg" || extension == ".jpeg")
        return "image/jpeg";
    return "application/octet-stream";
}

// The site-relative file a request path names, or nothing when the path
// tries to leave the site directory.
std::optional<std::filesystem::path> sitePath(const std::string &path)
{
    std::filesystem::path relative;
    size_t start = 0;
    // With "/a//./b.css" the segments are "", "a", "", "." and "b.css", giving "a/b.css". The last
    // segment sets start to size + 1, which ends the loop.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string segment = path.substr(start, slash - start);
        start = slash + 1;
        if (segment.empty() || segment == ".")
            continue;
        // Parent segments are refused rather than resolved, so "a/../b" is rejected although it
        // would stay inside the directory.
        if (segment == ".." || segment.find('\\') != std::string::npos || segment.find('\0') != std::string::npos)
            return std::nullopt;
        relative /= segment;
    }
    // "/" has only empty segments and so ends up here, at the start page.
    if (relative.empty())
        relative = "desktop-bootstrap.php";
    return relative;
}

void dropConnection(SoupServerMessage *message)
{
    // Stealing hands over libsoup's stream along with its reference, so no response is written and
    // closing and releasing it falls to this function.
    GIOStream *stream = soup_server_message_steal_connection(message);
    if (stream) {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    }
}

void respond(SoupServerMessage *message, unsigned status, const std::string &contentType, const std::string &body)
{
    soup_server_message_set_status(message, status, nullptr);
    // Without this a client could reuse an old answer and miss a response or file that has changed
    // since.
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Cache-Control", "no-store");
    // 304 and 204 answers carry no body. The bytes are copied because callers pass temporaries,
    // such as the file content in serveFile.
    if (!contentType.empty() && status != SOUP_STATUS_NOT_MODIFIED && status != SOUP_STATUS_NO_CONTENT)
        soup_server_message_set_response(message, contentType.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

} // namespace

std::optional<std::string> RecordedRequest::header(const std::string &lowerCaseName) const
{
    // Keys are stored in lower case and compared exactly, so asking for "User-Agent" finds nothing
    // where "user-agent" does.
    const auto it = headers.find(lowerCaseName);
    if (it == headers.end())
        return std::nullopt;
    return it->second;
}

bool RecordedRequest::hasQueryItem(const std::string &name) const
{
    std::istringstream items(query);
    std::string item;
    // Only the text before "=" is compared, still percent-encoded. For "a=1&flag" both "a" and
    // "flag" match, since an item without "=" is taken whole.
    while (std::getline(items, item, '&'))
        if (item.substr(0, item.find('=')) == name)
            return true;
    return false;
}

void SiteServer::ServerUnref::operator()(SoupServer *server) const
{
    g_object_unref(server);
}

SiteServer::SiteServer(std::filesystem::path siteRoot)
    : siteRoot_(std::move(siteRoot))
    , server_(soup_server_new("server-header", "HalvioDemoSite", nullptr))
{
    // The null path registers the handler for every path. It keeps a raw pointer to this object,
    // which therefore must stay at one address.
    soup_server_add_handler(server_.get(), nullptr, &SiteServer::handleRequest, this, nullptr);
}

SiteServer::~SiteServer()
{
    // Removing a source runs its destroy callback, which frees the Delayed record and its message
    // reference, but not the timeout callback, so timers_ is not changed during this loop.
    for (guint timer : timers_)
        g_source_remove(timer);
    // The reference taken in answerCanned keeps each message valid until its connection has been
    // closed.
    for (SoupServerMessage *message : heldMessages_) {
        dropConnection(message);
        g_object_unref(message);
    }
    soup_server_disconnect(server_.get());
}

void SiteServer::useCertificate(GTlsCertificate *certificate)
{
    soup_server_set_tls_certificate(server_.get(), certificate);
    https_ = true;
}

bool SiteServer::listen(uint16_t port, std::string *error)
{
    GInetAddress *loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress *address = g_inet_socket_address_new(loopback, port);
    g_object_unref(loopback);
    GError *failure = nullptr;
    const gboolean listening = soup_server_listen(server_.get(), address,
                                                  https_ ? SOUP_SERVER_LISTEN_HTTPS : SoupServerListenOptions(0),
                                                  &failure);
    g_object_unref(address);
    if (!listening) {
        if (error)
            *error = failure->message;
        g_error_free(failure);
        return false;
    }

    // With port 0 the system picks the port, so the actual number is read back from the server's
    // own URIs.
    GSList *uris = soup_server_get_uris(server_.get());
    port_ = uris ? uint16_t(g_uri_get_port(static_cast<GUri *>(uris->data))) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // Outlives stopListening, so port() and url() still name the old port and a caller can listen
    // on it again.
    lastPort_ = port_;
    return port_ != 0;
}

void SiteServer::stopListening()
{
    soup_server_disconnect(server_.get());
    port_ = 0;
}

std::string SiteServer::url(const std::string &pathAndQuery) const
{
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + pathAndQuery;
}

void SiteServer::setResponse(const std::string &path, CannedResponse response)
{
    responses_[path] = std::move(response);
}

void SiteServer::clearResponse(const std::string &path)
{
    responses_.erase(path);
}

void SiteServer::setUpdateManifest(const std::string &json)
{
    CannedResponse response;
    response.body = json;
    setResponse(std::string(kUpdatePath), response);
}

size_t SiteServer::requestCount(const std::string &path) const
{
    // Counts over the whole history, as entries are never removed from requests_; stopping and
    // listening again does not reset it.
    size_t count = 0;
    for (const RecordedRequest &request : requests_)
        count += request.path == path;
    return count;
}

void SiteServer::setRequestObserver(std::function<void(const RecordedRequest &)> observer)
{
    observer_ = std::move(observer);
}

void SiteServer::handleRequest(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *,
                               gpointer self)
{
    static_cast<SiteServer *>(self)->handle(message, path ? path : "/");
}

void SiteServer::handle(SoupServerMessage *message, const std::string &path)
{
    RecordedRequest request;
    request.method = soup_server_message_get_method(message);
    request.path = path;
    const char *query = g_uri_get_query(soup_server_message_get_uri(message));
    request.query = query ? query : "";
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
    const char *name = nullptr;
    const char *value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        // Header names are case-insensitive; keep them lower-case.
        char *lower = g_ascii_strdown(name, -1);
        // A repeated header overwrites the earlier one, so only its last value is kept.
        request.headers[lower] = value;
        g_free(lower);
    }
    SoupMessageBody *body = soup_server_message_get_request_body(message);
    if (body && body->length > 0)
        request.body.assign(body->data, size_t(body->length));
    request.receivedAt = std::chrono::steady_clock::now();
    requests_.push_back(request);
    // The observer runs before the lookup below, so a response it sets for this path already
    // applies to this request. The reference it receives may dangle once a later request makes the
    // vector grow.
    if (observer_)
        observer_(requests_.back());

    const auto canned = responses_.find(path);
    if (canned != responses_.end())
        answerCanned(message, canned->second);
    else
        serveFile(message, path);
}

void SiteServer::answerCanned(SoupServerMessage *message, const CannedResponse &response)
{
    switch (response.kind) {
    case CannedResponse::Kind::Drop:
        dropConnection(message);
        return;
    case CannedResponse::Kind::NeverAnswer:
        // Pausing stops libsoup from finishing the message when the handler returns; the extra
        // reference keeps the stored pointer valid until the destructor.
        soup_server_message_pause(message);
        heldMessages_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
        return;
    case CannedResponse::Kind::Answer:
        break;
    }

    // The answer is filled in before any delay, so changing or clearing the canned response
    // meanwhile does not alter it.
    respond(message, response.status, response.contentType, response.body);
    if (response.delay.count() <= 0)
        return;

    soup_server_message_pause(message);
    // Carries the timer's own id so that the callback can take it off the server's list.
    struct Delayed {
        SiteServer *server;
        SoupServerMessage *message;
        guint timer = 0;
    };
    auto *delayed = new Delayed{this, SOUP_SERVER_MESSAGE(g_object_ref(message))};
    delayed->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(response.delay.count()),
        [](gpointer data) -> gboolean {
            auto *delayed = static_cast<Delayed *>(data);
            // A fired timer must leave the list, or the destructor would try to remove a source
            // that no longer exists.
            std::erase(delayed->server->timers_, delayed->timer);
            soup_server_message_unpause(delayed->message);
            return G_SOURCE_REMOVE;
        },
        delayed,
        [](gpointer data) {
            // Runs both after the timer has fired and when the destructor removes it early, so the
            // cleanup lives here alone.
            auto *delayed = static_cast<Delayed *>(data);
            g_object_unref(delayed->message);
            delete delayed;
        });
    timers_.push_back(delayed->timer);
}

void SiteServer::serveFile(SoupServerMessage *message, const std::string &path)
{
    const auto relative = sitePath(path);
    if (!relative) {
        respond(message, SOUP_STATUS_FORBIDDEN, "text/plain", "Forbidden\n");
        return;
    }
    const std::filesystem::path file = siteRoot_ / *relative;
    std::ifstream stream(file, std::ios::binary);
    std::error_code error;
    // Opening a directory as a stream can succeed on Linux, hence the separate check; the
    // error_code overload keeps it from throwing.
    if (!stream || std::filesystem::is_directory(file, error)) {
        respond(message, SOUP_STATUS_NOT_FOUND, "text/plain", "Not found\n");
        return;
    }
    // The file is read afresh for each request, so edits on disk show up at once. An empty file
    // still gives a 200 with an empty body.
    std::ostringstream content;
    content << stream.rdbuf();
    respond(message, SOUP_STATUS_OK, contentTypeFor(file), content.str());
}

} // namespace halvio::demo
