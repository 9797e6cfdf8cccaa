// One short visit to the PipeWire daemon for its "default" metadata.
#include "PipeWireDefaults.h"

#include <nlohmann/json.hpp>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <cstring>
#include <mutex>

namespace halvio {

namespace {

// Long enough for a daemon under load to answer two round trips; a missing one fails at connect at once.
constexpr int kAnswerTimeoutMs = 2000;

// Everything of one visit. Lives on the caller's stack; PipeWire calls back from the loop it runs.
struct Visit {
    pw_main_loop *loop = nullptr;
    pw_core *core = nullptr;
    pw_registry *registry = nullptr;
    pw_metadata *metadata = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook metadataListener{};
    // Number of the newest core sync. coreDone() ignores a done event that carries another number.
    int pendingSync = 0;
    // Limits coreDone() to one extra round trip; without it, each answer would ask for another and
    // the loop would run until the timer.
    bool syncedAfterBinding = false;
    // Set by coreError() and timedOut(). It voids the whole visit, even if a default had already
    // arrived.
    bool failed = false;
    PipeWireDefaults defaults;
};

// The metadata value is itself JSON text: {"name":"cam0"} yields cam0. A null value, which reports
// a removed property, yields nothing and so clears a default stored earlier in the visit.
std::optional<std::string> nodeName(const char *value)
{
    if (!value)
        return std::nullopt;
    // With exceptions turned off, malformed text gives a discarded value that fails is_object()
    // below, so nothing is thrown through PipeWire's C callbacks.
    const auto parsed = nlohmann::json::parse(value, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("name") || !parsed["name"].is_string())
        return std::nullopt;
    return parsed["name"].get<std::string>();
}

int metadataProperty(void *data, uint32_t subject, const char *key, const char *, const char *value)
{
    auto &visit = *static_cast<Visit *>(data);
    // Session-wide defaults are kept under the core's id; entries about other objects are skipped.
    // The key must be non-null for strcmp below.
    if (subject != PW_ID_CORE || !key)
        return 0;
    if (std::strcmp(key, "default.video.source") == 0)
        visit.defaults.videoSource = nodeName(value);
    else if (std::strcmp(key, "default.audio.source") == 0)
        visit.defaults.audioSource = nodeName(value);
    return 0;
}

// The listener keeps a pointer to this table, so it has static storage. Callbacks left unset stay
// null and are not called.
const pw_metadata_events kMetadataEvents = [] {
    pw_metadata_events events{};
    events.version = PW_VERSION_METADATA_EVENTS;
    events.property = metadataProperty;
    return events;
}();

void registryGlobal(void *data, uint32_t id, uint32_t, const char *type, uint32_t, const spa_dict *props)
{
    auto &visit = *static_cast<Visit *>(data);
    // The first match wins: binding a second one would overwrite the only pointer through which
    // the proxy is destroyed.
    if (visit.metadata || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0 || !props)
        return;
    const char *name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
    if (!name || std::strcmp(name, "default") != 0)
        return;
    visit.metadata = static_cast<pw_metadata *>(
        pw_registry_bind(visit.registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    // The properties arrive as events on a later turn of the loop, so a listener added right after
    // the bind misses none of them.
    if (visit.metadata)
        pw_metadata_add_listener(visit.metadata, &visit.metadataListener, &kMetadataEvents, &visit);
}

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = registryGlobal;
    return events;
}();

// Ends the visit once the answers are in. With metadata bound, the first done starts a second sync
// and the next done quits; with none bound, the first done quits and both defaults stay empty.
void coreDone(void *data, uint32_t id, int seq)
{
    auto &visit = *static_cast<Visit *>(data);
    if (id != PW_ID_CORE || seq != visit.pendingSync)
        return;
    // The first round trip lists the globals; a second one brings the properties of the metadata bound
    // meanwhile.
    if (visit.metadata && !visit.syncedAfterBinding) {
        visit.syncedAfterBinding = true;
        // The daemon handles requests in order, so the answer to this sync follows the properties
        // sent in response to the bind.
        visit.pendingSync = pw_core_sync(visit.core, PW_ID_CORE, 0);
        return;
    }
    pw_main_loop_quit(visit.loop);
}

void coreError(void *data, uint32_t id, int, int, const char *)
{
    auto &visit = *static_cast<Visit *>(data);
    // Errors on other objects do not end the visit; the pending sync or the timer still does.
    if (id == PW_ID_CORE) {
        visit.failed = true;
        pw_main_loop_quit(visit.loop);
    }
}

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = coreDone;
    events.error = coreError;
    return events;
}();

void timedOut(void *data, uint64_t)
{
    auto &visit = *static_cast<Visit *>(data);
    visit.failed = true;
    pw_main_loop_quit(visit.loop);
}

} // namespace

// An empty optional means the visit failed, while a result with both members empty means the
// daemon answered but named no usable defaults.
std::optional<PipeWireDefaults> readPipeWireDefaults()
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });

    Visit visit;
    visit.loop = pw_main_loop_new(nullptr);
    if (!visit.loop)
        return std::nullopt;
    pw_loop *loop = pw_main_loop_get_loop(visit.loop);
    pw_context *context = pw_context_new(loop, nullptr, 0);
    if (context)
        visit.core = pw_context_connect(context, nullptr, 0);

    if (visit.core) {
        pw_core_add_listener(visit.core, &visit.coreListener, &kCoreEvents, &visit);
        visit.registry = pw_core_get_registry(visit.core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(visit.registry, &visit.registryListener, &kRegistryEvents, &visit);
        // Sent after the registry request, so its done event follows the list of globals. No event
        // is dispatched until the loop runs, so pendingSync is set before coreDone() compares it.
        visit.pendingSync = pw_core_sync(visit.core, PW_ID_CORE, 0);

        spa_source *timer = pw_loop_add_timer(loop, timedOut, &visit);
        // Splits milliseconds into seconds and nanoseconds: 2000 gives 2 s and 0 ns, and 2500
        // would give 2 s and 500,000,000 ns.
        timespec timeout{kAnswerTimeoutMs / 1000, (kAnswerTimeoutMs % 1000) * 1'000'000L};
        // The null interval makes the timer fire once, and false makes the time relative to now.
        pw_loop_update_timer(loop, timer, &timeout, nullptr, false);
        pw_main_loop_run(visit.loop);
        pw_loop_destroy_source(loop, timer);

        // Teardown runs inside out: each hook is removed before its proxy goes, the proxies go
        // before the core, then the context and finally the loop they all use.
        if (visit.metadata) {
            spa_hook_remove(&visit.metadataListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy *>(visit.metadata));
        }
        spa_hook_remove(&visit.registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(visit.registry));
        spa_hook_remove(&visit.coreListener);
        pw_core_disconnect(visit.core);
    }
    if (context)
        pw_context_destroy(context);
    pw_main_loop_destroy(visit.loop);

    if (!visit.core || visit.failed)
        return std::nullopt;
    return visit.defaults;
}

} // namespace halvio
