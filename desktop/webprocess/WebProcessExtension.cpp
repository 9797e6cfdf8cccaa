/*
 * Finds the directory of the web process extension and arranges for WebKit to load it with the
 * given settings. The settings are turned into a variant at once, but are handed over only when
 * the context emits "initialize-web-extensions". loadWebProcessExtension must therefore be called
 * before the context starts its first web process.
 */
#include "halvio/webprocess/WebProcessExtension.h"

#include "WebProcessLog.h"

#include <memory>
#include <string>

namespace halvio {

namespace {

// What the context's "initialize-web-extensions" handler hands on.
struct ExtensionStart {
    ExtensionStart(std::string directory, const WebProcessSettings &settings)
        : directory(std::move(directory))
        , settings(g_variant_ref_sink(settings.toVariant()))
    {
    }
    ~ExtensionStart() { g_variant_unref(settings); }
    // A copy would release the same variant reference twice.
    ExtensionStart(const ExtensionStart &) = delete;
    ExtensionStart &operator=(const ExtensionStart &) = delete;

    const std::string directory;
    // An owned reference: the constructor sinks the floating one from toVariant(), so the value
    // stays valid however often the signal fires.
    GVariant *const settings;
};

// With the error_code overload, a missing or unreadable directory counts as not holding the
// extension instead of throwing.
std::optional<std::filesystem::path> holdingExtension(const std::filesystem::path &directory)
{
    std::error_code error;
    if (std::filesystem::is_regular_file(directory / HALVIO_WEB_EXTENSION_FILE, error))
        return directory;
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> webProcessExtensionDirectory()
{
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    // Both relative to the program, so an installation works wherever its prefix is.
    if (auto beside = holdingExtension((executable.parent_path() / HALVIO_WEB_EXTENSIONS_BESIDE_PROGRAM).lexically_normal()))
        return beside;
    // Tried second, so a program in a build tree prefers the extension built with it.
    return holdingExtension((executable.parent_path() / HALVIO_WEB_EXTENSIONS_BESIDE_INSTALLED_PROGRAM).lexically_normal());
}

void loadWebProcessExtension(WebKitWebContext *context, const std::optional<std::filesystem::path> &directory,
                             const WebProcessSettings &settings)
{
    if (!directory) {
        webProcessLog().error("Halvio web process extension not found; pages see the fallback user agent");
        return;
    }
    auto start = std::make_unique<ExtensionStart>(directory->string(), settings);
    // The signal connection owns `start`; GLib calls the second lambda to delete it when the
    // handler is disconnected or the context goes away.
    g_signal_connect_data(
        context, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext *context, gpointer data) {
            const auto *start = static_cast<const ExtensionStart *>(data);
            webkit_web_context_set_web_extensions_directory(context, start->directory.c_str());
            webkit_web_context_set_web_extensions_initialization_user_data(context, start->settings);
        }),
        start.release(), [](gpointer data, GClosure *) { delete static_cast<ExtensionStart *>(data); },
        GConnectFlags(0));
}

} // namespace halvio
