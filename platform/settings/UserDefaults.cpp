/*
 * Keeps settings as one JSON object, cached in memory and stored in a file. Getters take the
 * object's mutex, load the file on first use and check the type of the stored value. Setters and
 * removal all end in change(), which takes the mutex, then the directory lock, rereads the file,
 * applies the one key, saves, and puts the merged result in the cache. Helpers whose names end in
 * "Locked" need the mutex held by their caller. Trouble with the file goes to the log, not to the
 * caller.
 */
#include "platform/settings/UserDefaults.h"

#include "platform/log/Logger.h"
#include "platform/settings/BuildSettings.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <limits>
#include <map>
#include <stdexcept>

namespace platform {

namespace {

using nlohmann::json;

// Defaults are small; a file beyond these limits is not ours to load.
constexpr size_t maxFileSize = 1 << 20;
constexpr int maxNesting = 64;

// A function-local static is built on first use, so no other file's static initialisation has to
// run before it.
const Logger &logger()
{
    static const Logger instance(build::suite(".platform"), "UserDefaults");
    return instance;
}

// Owns one descriptor. A negative value stands for a failed open and is not closed; copying is off
// because two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : fd_(fd)
    {
    }
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return fd_; }

private:
    const int fd_;
};

// Serialises read-modify-write of the files in one directory, between processes and between objects
// of one process alike (flock locks belong to an open file description). Released on close.
class DirectoryLock {
public:
    // Locks the directory, not the file, because save() renames a new file into place: a lock on
    // the old file would not hold off a writer that opens the new one.
    explicit DirectoryLock(const std::filesystem::path &directory)
        : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_.get() >= 0) {
            // A signal can end the wait with EINTR before the lock is granted, so the call is
            // repeated.
            while (::flock(fd_.get(), LOCK_EX) < 0 && errno == EINTR) {
            }
        }
    }

private:
    FileDescriptor fd_;
};

// Missing is the ordinary state before the first save and is not logged. Unusable is logged, and
// change() moves such a file aside.
enum class FileState { Loaded, Missing, Unusable };

struct FileContents {
    FileState state;
    json values;
    std::string problem; // why an unusable file could not be used
};

FileContents readDefaultsFile(const std::filesystem::path &path)
{
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // ENOTDIR means that a parent in the path is not a directory, so the file cannot exist
        // either.
        if (errno == ENOENT || errno == ENOTDIR)
            return {FileState::Missing, json::object(), {}};
        return {FileState::Unusable, {}, g_strerror(errno)};
    }

    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return {FileState::Unusable, {}, g_strerror(errno)};
        if (count == 0)
            break;
        text.append(buffer, size_t(count));
        // Checked after each chunk, so the text never outgrows the limit by more than one buffer
        // of 8192 bytes. Exactly 1048576 bytes still pass.
        if (text.size() > maxFileSize)
            return {FileState::Unusable, {}, "it is larger than 1 MiB"};
    }

    // Returning false from the callback only drops a value and the parse goes on, which could
    // leave a valid but incomplete object. The flag therefore stays set once raised and is tested
    // after the parse.
    bool tooDeep = false;
    json values = json::parse(
        text,
        [&](int depth, json::parse_event_t, json &) {
            tooDeep |= depth > maxNesting;
            return !tooDeep;
        },
        /*allow_exceptions=*/false);
    // With exceptions off, a syntax error gives a discarded value; an empty file and invalid UTF-8
    // end up here too.
    if (values.is_discarded() || tooDeep)
        return {FileState::Unusable, {}, "it is not valid JSON"};
    if (!values.is_object())
        return {FileState::Unusable, {}, "it does not hold a JSON object"};
    return {FileState::Loaded, std::move(values), {}};
}

// Keeps an unusable file for the user instead of overwriting it.
void keepAside(const std::filesystem::path &path, const std::string &problem)
{
    // For example defaults.json becomes defaults.json.corrupt. The rename replaces a file already
    // kept under that name.
    const std::filesystem::path aside = path.string() + ".corrupt";
    std::error_code error;
    std::filesystem::rename(path, aside, error);
    if (error) {
        logger().error("User defaults file " + path.string() + " could not be read (" + problem +
                       ") and could not be kept aside: " + error.message());
        return;
    }
    logger().error("User defaults file " + path.string() + " could not be read (" + problem + "); kept it as " +
                   aside.string());
}

void save(const std::filesystem::path &path, const json &values)
{
    // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
    const std::string text = values.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    GError *error = nullptr;
    // A temporary file in the same directory, written with 0600, synced, then renamed over the file.
    const auto flags = GFileSetContentsFlags(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE);
    if (!g_file_set_contents_full(path.c_str(), text.data(), gssize(text.size()), flags, 0600, &error)) {
        logger().error("User defaults could not be saved to " + path.string() + ": " + error->message);
        g_error_free(error);
    }
}

void apply(json &values, const std::string &key, const std::optional<json> &value)
{
    if (value)
        values[key] = *value;
    else
        values.erase(key);
}

bool isUtf8(const std::string &text)
{
    return g_utf8_validate(text.data(), gssize(text.size()), nullptr);
}

} // namespace

UserDefaults::UserDefaults(std::filesystem::path file)
    : path_(std::move(file))
{
}

// Defined here because the header only forward-declares json, and destroying values_ needs the
// complete type.
UserDefaults::~UserDefaults() = default;

UserDefaults &UserDefaults::standard(const std::string &domain)
{
    // The domain becomes a single path component, so separators and the dot names are refused. The
    // explicit length 2 keeps the NUL in the search set; without it the set would be just "/".
    if (domain.empty() || domain == "." || domain == ".." || domain.find_first_of(std::string("/\0", 2)) != std::string::npos)
        throw std::invalid_argument("not a user defaults domain: " + domain);

    static std::mutex mutex;
    // Never destroyed: callers keep references for the life of the process.
    static auto *const instances = new std::map<std::string, std::unique_ptr<UserDefaults>>;
    std::lock_guard lock(mutex);
    // A new domain gets a null pointer here, filled in below. The object lives on the heap, so
    // references handed out stay valid as the map grows.
    std::unique_ptr<UserDefaults> &instance = (*instances)[domain];
    if (!instance)
        instance = std::make_unique<UserDefaults>(std::filesystem::path(g_get_user_config_dir()) / domain / "defaults.json");
    return *instance;
}

std::optional<std::string> UserDefaults::string(const std::string &key) const
{
    std::lock_guard lock(mutex_);
    // The pointer leads into values_, which change() replaces, so the value is copied out before
    // the mutex is released.
    const json *value = findLocked(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<int64_t> UserDefaults::integer(const std::string &key) const
{
    std::lock_guard lock(mutex_);
    const json *value = findLocked(key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    // The parser stores non-negative integers as unsigned, so a 7 from the file takes this branch
    // while a 7 just set is signed. Above 9223372036854775807 the value reads as absent instead of
    // wrapping to a negative number.
    if (value->is_number_unsigned()) {
        const uint64_t number = value->get<uint64_t>();
        if (number > uint64_t(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return int64_t(number);
    }
    return value->get<int64_t>();
}

std::optional<bool> UserDefaults::boolean(const std::string &key) const
{
    std::lock_guard lock(mutex_);
    const json *value = findLocked(key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

void UserDefaults::set(const std::string &key, std::string value)
{
    change(key, json(std::move(value)));
}

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion and ranks above building a std::string.
void UserDefaults::set(const std::string &key, const char *value)
{
    if (value)
        change(key, json(value));
    else
        change(key, std::nullopt);
}

void UserDefaults::set(const std::string &key, int64_t value)
{
    change(key, json(value));
}

// Without this overload a plain int would be ambiguous between int64_t and bool.
void UserDefaults::set(const std::string &key, int value)
{
    change(key, json(int64_t(value)));
}

void UserDefaults::set(const std::string &key, bool value)
{
    change(key, json(value));
}

void UserDefaults::remove(const std::string &key)
{
    change(key, std::nullopt);
}

const std::filesystem::path &UserDefaults::path() const
{
    return path_;
}

// Reads the file only while values_ is null. Later changes by other writers stay unseen until this
// object makes a change of its own.
const json &UserDefaults::loadedLocked() const
{
    if (!values_) {
        FileContents contents = readDefaultsFile(path_);
        if (contents.state == FileState::Unusable)
            logger().error("User defaults file " + path_.string() + " could not be read (" + contents.problem +
                           "); reading it as empty");
        values_ = std::make_unique<json>(contents.state == FileState::Loaded ? std::move(contents.values)
                                                                             : json::object());
    }
    return *values_;
}

const json *UserDefaults::findLocked(const std::string &key) const
{
    const json &values = loadedLocked();
    const auto it = values.find(key);
    return it == values.end() ? nullptr : &*it;
}

void UserDefaults::change(const std::string &key, std::optional<json> value)
{
    // JSON holds only UTF-8 text; anything else could not be read back as it was given.
    if (!isUtf8(key) || (value && value->is_string() && !isUtf8(value->get_ref<const std::string &>()))) {
        logger().error("A user default was not saved: its key or value is not UTF-8 text");
        return;
    }

    std::lock_guard lock(mutex_);
    const std::filesystem::path directory = path_.parent_path();
    json values;
    if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) {
        logger().error("User defaults could not be saved: could not create " + directory.string() + ": " +
                       g_strerror(errno));
        // Nothing can be saved, but the change is still applied to the cached values, so this
        // object goes on reading what was set.
        values = loadedLocked();
        apply(values, key, value);
    } else {
        // Start from what is on disk now, so keys written by other writers survive.
        const DirectoryLock directoryLock(directory);
        FileContents current = readDefaultsFile(path_);
        if (current.state == FileState::Unusable)
            keepAside(path_, current.problem);
        values = current.state == FileState::Loaded ? std::move(current.values) : json::object();
        apply(values, key, value);
        // Still under the directory lock, which is held until this block ends. If it were released
        // between reading and saving, two writers could start from the same old file and the later
        // save would drop the other's key.
        save(path_, values);
    }
    values_ = std::make_unique<json>(std::move(values));
}

} // namespace platform
