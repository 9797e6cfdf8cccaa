/*
 * Runs the probe program as a child process and compares its whole stderr with the expected lines.
 * Each case changes only G_MESSAGES_DEBUG, which decides whether the debug line appears, while
 * HALVIO_LOG keeps the output on stderr even where a journal is running.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string runProbe(const std::vector<std::pair<const char *, const char *>> &environment)
{
    gchar **envp = g_get_environ();
    // An inherited value would switch debug lines on in the case that expects none. These GLib
    // calls consume the array and return its replacement, so the result must be assigned back.
    envp = g_environ_unsetenv(envp, "G_MESSAGES_DEBUG");
    for (const auto &[name, value] : environment)
        envp = g_environ_setenv(envp, name, value, TRUE);

    gchar *argv[] = {const_cast<gchar *>(LOG_PROBE_PATH), nullptr};
    gchar *out = nullptr;
    gchar *err = nullptr;
    gint status = 0;
    GError *error = nullptr;
    const bool spawned = g_spawn_sync(nullptr, argv, envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status,
                                      &error);
    g_strfreev(envp);
    // EXPECT lets the function go on to free its buffers. After a failed spawn err is still null,
    // and the result is an empty string.
    EXPECT_TRUE(spawned) << (error ? error->message : "");
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
    std::string result = err ? err : "";
    g_clear_error(&error);
    g_free(out);
    g_free(err);
    return result;
}

TEST(LogOutputTest, ForcedStderrWritesOneLinePerRecordWithTheTextUntouched)
{
    // The percent signs and directives must come through literally, which shows that no message is
    // used as a format string.
    const std::string levels = "com.example.probe[Probe] info: info line\n"
                               "com.example.probe[Probe] default: Active format -> %{public}s\n"
                               "com.example.probe[Probe] error: Sink consume error: %s %d 100%\n"
                               "com.example.probe[Probe] fault: fault line\n";
    struct Case {
        const char *debugDomains;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {nullptr, levels},
        {"com.example.other", levels},
        {"com.example.probe", "com.example.probe[Probe] debug: debug line\n" + levels},
        {"all", "com.example.probe[Probe] debug: debug line\n" + levels},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.debugDomains ? c.debugDomains : "(no G_MESSAGES_DEBUG)");
        std::vector<std::pair<const char *, const char *>> environment = {{"HALVIO_LOG", "stderr"}};
        if (c.debugDomains)
            environment.emplace_back("G_MESSAGES_DEBUG", c.debugDomains);
        EXPECT_EQ(runProbe(environment), c.expected);
    }
}

} // namespace
