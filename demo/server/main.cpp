// halvio-demo-server: serves the demo web site on 127.0.0.1 until stopped.
//
//   halvio-demo-server [--port N] [--site DIR] [--update-manifest FILE]
//
// Prints the address of the bootstrap page on the first line of standard
// output once it listens.

#include "SiteServer.h"

#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Returns the exit status, so main can print the text and leave in one statement.
int usage()
{
    std::fprintf(stderr, "usage: halvio-demo-server [--port N] [--site DIR] [--update-manifest FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    long port = 0;
    std::string site = HALVIO_DEMO_SITE_DIR;
    std::string manifestFile;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Every option takes a value, so a trailing lone argument is an error whatever its name.
        // The second increment below consumes that value.
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (argument == "--port") {
            char *end = nullptr;
            port = std::strtol(value.c_str(), &end, 10);
            // Rejects trailing text such as "80x". The range check also catches overflow, where
            // strtol returns an extreme value, and makes the later cast to uint16_t lossless.
            if (*end || port < 0 || port > 65535)
                return usage();
        } else if (argument == "--site") {
            site = value;
        } else if (argument == "--update-manifest") {
            manifestFile = value;
        } else {
            return usage();
        }
    }

    halvio::demo::SiteServer server(site);
    if (!manifestFile.empty()) {
        std::ifstream stream(manifestFile);
        if (!stream) {
            std::fprintf(stderr, "halvio-demo-server: cannot read %s\n", manifestFile.c_str());
            return 1;
        }
        // Read once at startup; later edits to the file do not change the answer.
        std::ostringstream manifest;
        manifest << stream.rdbuf();
        server.setUpdateManifest(manifest.str());
    }

    std::string error;
    if (!server.listen(uint16_t(port), &error)) {
        std::fprintf(stderr, "halvio-demo-server: cannot listen on 127.0.0.1:%ld: %s\n", port, error.c_str());
        return 1;
    }
    // Comes after listen so that the address holds the real port even when 0 was asked for. The
    // flush gets it to a reader on a pipe before the loop blocks.
    std::printf("%s\n", server.url("/desktop-bootstrap.php").c_str());
    std::fflush(stdout);

    GMainLoop *loop = g_main_loop_new(nullptr, false);
    // GLib calls this from the main loop rather than in signal context. Quitting lets main return
    // normally, so the server's destructor runs.
    auto quit = [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop *>(data));
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
