/*
 * Gives a test its own directory for as long as the object lives; copying is off because two
 * owners would remove the same tree.
 */
#pragma once

#include <glib.h>

#include <filesystem>
#include <stdexcept>

// A fresh directory under $TMPDIR, removed with everything in it.
class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        // GLib fills in the XXXXXX and returns an allocated string, freed once copied.
        gchar *made = g_dir_make_tmp("platform-settings-XXXXXX", nullptr);
        if (!made)
            throw std::runtime_error("could not create a temporary directory");
        path_ = made;
        g_free(made);
    }
    ~TemporaryDirectory() { std::filesystem::remove_all(path_); }
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;

    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};
