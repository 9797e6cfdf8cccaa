#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace halvio::demo {

// One request as the site saw it.
struct RecordedRequest {
    std::string method;
    std::string path;  // decoded
    std::string query; // raw, without "?"; empty when absent
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
    std::chrono::steady_clock::time_point receivedAt;

    std::optional<std::string> header(const std::string &lowerCaseName) const;
    bool hasQueryItem(const std::string &name) const;
};

// A canned answer for one path, replacing the file the site would serve.
struct CannedResponse {
    enum class Kind {
        Answer,      // answer with status, type and body (after `delay`)
        NeverAnswer, // keep the connection open and never answer
        Drop,        // close the connection without answering
    };
    Kind kind = Kind::Answer;
    unsigned status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::chrono::milliseconds delay{0};
};

// The demo web site: serves the files under a site directory on 127.0.0.1
// from the thread-default GLib main context. Tests choose answers per path,
// see every request, and can take the site offline and back.
class SiteServer {
public:
    explicit SiteServer(std::filesystem::path siteRoot);
    ~SiteServer();
    SiteServer(const SiteServer &) = delete;
    SiteServer &operator=(const SiteServer &) = delete;

    // Serve https with this certificate (before listen()).
    void useCertificate(GTlsCertificate *certificate);

    // Starts listening on 127.0.0.1; port 0 picks a free port. False with
    // `error` set when the port cannot be had.
    bool listen(uint16_t port, std::string *error = nullptr);
    // Closes the listening socket and every open connection.
    void stopListening();
    bool isListening() const { return port_ != 0; }

    uint16_t port() const { return port_ ? port_ : lastPort_; }
    // "http(s)://127.0.0.1:<port>" + path.
    std::string url(const std::string &pathAndQuery) const;

    void setResponse(const std::string &path, CannedResponse response);
    void clearResponse(const std::string &path);
    // Shorthand for a 200 JSON answer at "/desktop-update.php".
    void setUpdateManifest(const std::string &json);

    const std::vector<RecordedRequest> &requests() const { return requests_; }
    size_t requestCount(const std::string &path) const;
    void setRequestObserver(std::function<void(const RecordedRequest &)> observer);

private:
    static void handleRequest(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *,
                              gpointer self);
    void handle(SoupServerMessage *message, const std::string &path);
    void answerCanned(SoupServerMessage *message, const CannedResponse &response);
    void serveFile(SoupServerMessage *message, const std::string &path);

    struct ServerUnref {
        void operator()(SoupServer *server) const;
    };

    std::filesystem::path siteRoot_;
    std::unique_ptr<SoupServer, ServerUnref> server_;
    bool https_ = false;
    uint16_t port_ = 0;
    uint16_t lastPort_ = 0;
    std::map<std::string, CannedResponse> responses_;
    std::vector<RecordedRequest> requests_;
    std::vector<SoupServerMessage *> heldMessages_;
    std::vector<guint> timers_;
    std::function<void(const RecordedRequest &)> observer_;
};

} // namespace halvio::demo
