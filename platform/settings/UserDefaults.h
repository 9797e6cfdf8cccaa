#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The user's settings of one domain: one JSON object in one file. Safe from any thread. Reads come
// from memory once the file has been loaded. Every change is saved at once and atomically; before
// saving, the file is read again under a lock, so that several objects or processes sharing the file
// keep each other's keys (the key being changed wins). A file that cannot be read as a JSON object
// reads as empty and is kept aside as "<file>.corrupt" by the next change.
class UserDefaults {
public:
    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    // $XDG_CONFIG_HOME/<domain>/defaults.json; one instance per domain for the life of the process.
    // Throws std::invalid_argument for a domain that is not a plain directory name.
    static UserDefaults &standard(const std::string &domain);

    // A stored value of another type reads as absent.
    std::optional<std::string> string(const std::string &key) const;
    std::optional<int64_t> integer(const std::string &key) const;
    std::optional<bool> boolean(const std::string &key) const;

    void set(const std::string &key, std::string value);
    // A null pointer removes the key.
    void set(const std::string &key, const char *value);
    void set(const std::string &key, int64_t value);
    void set(const std::string &key, int value);
    void set(const std::string &key, bool value);
    void remove(const std::string &key);

    const std::filesystem::path &path() const;

private:
    const nlohmann::json &loadedLocked() const;
    const nlohmann::json *findLocked(const std::string &key) const;
    void change(const std::string &key, std::optional<nlohmann::json> value);

    const std::filesystem::path path_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<nlohmann::json> values_; // null until first loaded
};

} // namespace platform
