/*
 * Reads a program's bundle settings from an ini file through GLib's key file parser. Loading
 * copies the group's keys into a map first and then fills the named fields from that map, so both
 * agree. The lookup by program name only picks a path and hands it to the loader, and a failure on
 * the way ends in empty values instead of an error.
 */
#include "platform/settings/BundleInfo.h"

#include <glib.h>

#include <memory>

namespace platform {

namespace {

constexpr const char *bundleGroup = "Bundle";

struct KeyFileUnref {
    void operator()(GKeyFile *file) const { g_key_file_unref(file); }
};

} // namespace

std::optional<std::string> BundleInfo::value(const std::string &key) const
{
    const auto it = entries.find(key);
    if (it == entries.end())
        return std::nullopt;
    return it->second;
}

BundleInfo BundleInfo::load(const std::filesystem::path &file)
{
    BundleInfo info;
    const std::unique_ptr<GKeyFile, KeyFileUnref> keyFile(g_key_file_new());
    if (!g_key_file_load_from_file(keyFile.get(), file.c_str(), G_KEY_FILE_NONE, nullptr))
        return info;

    gsize count = 0;
    // Without the group this returns null and leaves count at 0, so the loop is skipped and
    // g_strfreev() accepts the null.
    gchar **keys = g_key_file_get_keys(keyFile.get(), bundleGroup, &count, nullptr);
    for (gsize i = 0; i < count; ++i) {
        // Unescapes the value; a value that is not valid UTF-8 is left out.
        if (gchar *value = g_key_file_get_string(keyFile.get(), bundleGroup, keys[i], nullptr)) {
            info.entries.emplace(keys[i], value);
            g_free(value);
        }
    }
    g_strfreev(keys);

    info.displayName = info.value("CFBundleDisplayName").value_or("");
    info.shortVersion = info.value("CFBundleShortVersionString").value_or("");
    info.buildNumber = info.value("CFBundleVersion").value_or("");
    if (std::optional<std::string> url = info.value("HalvioWebURL"); url && !url->empty())
        info.webURL = std::move(url);
    return info;
}

BundleInfo BundleInfo::forExecutable(const std::string &programName)
{
    const std::string fileName = programName + ".bundle.ini";
    std::error_code error;
    // The kernel's link to the running binary, so the result does not depend on the working
    // directory or on argv[0].
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    const std::filesystem::path beside = executable.parent_path() / fileName;
    if (std::filesystem::exists(beside, error))
        return load(beside);
    // Found from the program, so an installation works wherever its prefix is.
    return load(executable.parent_path() / HALVIO_DATA_DIRECTORY_FROM_PROGRAM / "halvio" / fileName);
}

} // namespace platform
