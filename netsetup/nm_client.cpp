// NetworkManager through libnm, built as the module qx-recovery-nm.so that
// netsetup/nm_client_loader.cpp loads at the first question. Every call runs on a thread of its
// own that owns a private GMainContext and one NMClient for the call's duration, so neither the
// wizard's event loop nor any caller's thread-default context ever sees libnm.
#include "netsetup/nm_client.h"

#include <NetworkManager.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "detect/network_check.h"
#include "netsetup/nm_client_module.h"
#include "platform/test_seams.h"

namespace qx {
namespace {

// Bounds of the calls. Adding may wait for the desktop's authentication prompt.
constexpr int kAddTimeoutMs = 120000;
// Also bounds the second wait in Await after a cancel, so an add that hits its 120 s limit can
// take up to 150 s.
constexpr int kCallTimeoutMs = 30000;
// Counts from the moment the activation request is accepted; the request itself has its own 30 s
// in Activate.
constexpr int kActivateTimeoutMs = 30000;
constexpr int kDeactivateTimeoutMs = 10000;

// The test suite's safety net: with the guard on, only a private system bus that the test
// named may be reached, never this machine's own.
bool BusAllowed() {
    if (!platform::TestSeamOn(platform::TestSeam::NetworkGuard))
        return true;
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // An empty value counts as unset, because without a named address GDBus falls back to the
    // machine's own system bus.
    return bus != nullptr && *bus != '\0';
}

// Takes over the error and frees it once its text is copied, so the caller must not touch it
// afterwards. A null error, or one without a message, gives "failed".
std::string TakeError(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "failed";
    if (error != nullptr)
        g_error_free(error);
    return text;
}

// One asynchronous call's outcome, filled by its callback on the session's context.
struct Call {
    // Needs no lock: the callback is dispatched by the same thread that iterates the context in
    // RunUntil and tests this flag.
    bool done = false;
    GAsyncResult* result = nullptr;
    ~Call() {
        if (result != nullptr)
            g_object_unref(result);
    }
    // The Call's own address is the user data, so the object has to stay in place until this has
    // run. That is why Await goes on waiting after a cancel.
    static void Done(GObject*, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        // GIO drops its reference when the callback returns, but the matching finish function
        // reads the result later, after Await; hence a reference of our own.
        call->result = G_ASYNC_RESULT(g_object_ref(result));
        call->done = true;
    }
};

// A private main context, pushed as the thread's default, and the client made in it.
class Session {
  public:
    Session() : m_context(g_main_context_new()) {
        // Must come before the client is made: NMClient ties itself to the context that is the
        // thread's default at that moment and delivers its replies and signals there.
        g_main_context_push_thread_default(m_context);
        if (!BusAllowed()) {
            m_error = "no private system bus named under the test guard";
            return;
        }
        // The synchronous constructor returns with the client's view of devices and profiles
        // already loaded, so callers can look things up right away.
        GError* error = nullptr;
        // Permissions are fetched only on request: without this the client asks polkit about
        // every action at start.
        m_client = static_cast<NMClient*>(g_initable_new(
            NM_TYPE_CLIENT, nullptr, &error, NM_CLIENT_INSTANCE_FLAGS,
            static_cast<guint>(NM_CLIENT_INSTANCE_FLAGS_NO_AUTO_FETCH_PERMISSIONS), nullptr));
        // A daemon that is not running is no error here: the client is still made, Error() stays
        // empty and Running() is false. Callers tell the two cases apart by that.
        if (m_client == nullptr)
            m_error = TakeError(error);
    }
    ~Session() {
        if (m_client != nullptr) {
            // The client's last D-Bus replies are still queued on the context: let them
            // arrive before the context goes.
            bool idle = false;
            // The watcher object lives until the client's last work on the context is over, and
            // its end sets idle. It has to be fetched before the unref below, after which m_client
            // may no longer be used.
            g_object_weak_ref(
                nm_client_get_context_busy_watcher(m_client),
                [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &idle);
            g_object_unref(m_client);
            while (!idle)
                g_main_context_iteration(m_context, TRUE);
        }
        // Dispatches what is still queued without blocking, also when no client could be made.
        while (g_main_context_pending(m_context))
            g_main_context_iteration(m_context, FALSE);
        // GLib wants the pop on the thread that pushed, so a Session must begin and end on the
        // same thread.
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    // A copy would pop and release the same context a second time.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    NMClient* Client() const { return m_client; }
    // True implies that Client() is not null, so callers test only this before using the client.
    bool Running() const { return m_client != nullptr && nm_client_get_nm_running(m_client); }
    const std::string& Error() const { return m_error; }

    // Serves the context until done() holds or timeout_ms pass; false at the time limit.
    template <typename Done>
    bool RunUntil(Done done, int timeout_ms) {
        // In microseconds on the monotonic clock, so a change of the system time neither shortens
        // nor stretches the wait: 30000 ms become 30000000.
        const gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
        // Tested before the time left, so a condition met in the last iteration counts as success
        // even when the limit has just passed.
        while (!done()) {
            const gint64 left = end - g_get_monotonic_time();
            if (left <= 0)
                return false;
            // The blocking iteration below would sleep past the limit if no event came, so a timer
            // ends it. The division rounds down and the 1 makes up for it: 500 microseconds left
            // give 1 ms instead of 0, which would spin.
            GSource* timer = g_timeout_source_new(static_cast<guint>(left / 1000 + 1));
            g_source_set_callback(
                timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            // Attached to the private context by hand, since g_timeout_add would use the global
            // default one, which is not iterated here.
            g_source_attach(timer, m_context);
            g_main_context_iteration(m_context, TRUE);
            // An event may have ended the iteration before the timer fired; without this each pass
            // would leave another timer on the context.
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        return true;
    }

    // Waits for an asynchronous call; at its time limit the call is cancelled and its
    // callback, which libnm always calls, is still awaited.
    bool Await(Call& call, GCancellable* cancellable, int timeout_ms, std::string* why) {
        // True means only that the callback ran. Whether the call succeeded is known from its
        // finish function, which the caller still has to call.
        if (RunUntil([&] { return call.done; }, timeout_ms))
            return true;
        g_cancellable_cancel(cancellable);
        // The outcome is ignored: even a success that arrives now is reported as a timeout, so the
        // caller must allow for the daemon having done the work.
        RunUntil([&] { return call.done; }, kCallTimeoutMs);
        *why = "NetworkManager did not answer within " + std::to_string(timeout_ms / 1000) + " s";
        return false;
    }

  private:
    GMainContext* m_context;
    NMClient* m_client = nullptr;
    std::string m_error;
};

// Runs fn on a thread of its own and waits for it.
template <typename Fn>
void OnOwnThread(Fn fn) {
    std::thread worker(fn);
    // The join lets fn capture the caller's locals by reference and lets the caller read the
    // results afterwards without a lock.
    worker.join();
}

// Three kinds of answer: words for a known reason, "" where there is none worth telling, and
// nullptr for a code without words here, which callers may show by its number.
const char* ReasonText(NMDeviceStateReason reason) {
    switch (reason) {
        case NM_DEVICE_STATE_REASON_NONE:
        case NM_DEVICE_STATE_REASON_UNKNOWN:
        // Counted as no reason, so that WatchState::Changed does not let it replace a more telling
        // one.
        case NM_DEVICE_STATE_REASON_NOW_MANAGED:
            return "";
        case NM_DEVICE_STATE_REASON_CARRIER:
            return "carrier lost";
        case NM_DEVICE_STATE_REASON_DHCP_START_FAILED:
        case NM_DEVICE_STATE_REASON_DHCP_ERROR:
        case NM_DEVICE_STATE_REASON_DHCP_FAILED:
            return "DHCP gave up";
        case NM_DEVICE_STATE_REASON_IP_CONFIG_UNAVAILABLE:
            return "DHCP gave up (no IP configuration)";
        case NM_DEVICE_STATE_REASON_IP_CONFIG_EXPIRED:
            return "DHCP lease expired";
        case NM_DEVICE_STATE_REASON_NEW_ACTIVATION:
            return "another activation";
        case NM_DEVICE_STATE_REASON_USER_REQUESTED:
            return "disconnected on request";
        case NM_DEVICE_STATE_REASON_CONNECTION_REMOVED:
            return "its profile was deleted";
        case NM_DEVICE_STATE_REASON_NOW_UNMANAGED:
            return "no longer managed";
        case NM_DEVICE_STATE_REASON_SLEEPING:
            return "networking went to sleep";
        case NM_DEVICE_STATE_REASON_REMOVED:
            return "the device was removed";
        case NM_DEVICE_STATE_REASON_IP_ADDRESS_DUPLICATE:
            return "another host has the address";
        case NM_DEVICE_STATE_REASON_CONFIG_FAILED:
            return "its configuration failed";
        case NM_DEVICE_STATE_REASON_DEPENDENCY_FAILED:
            return "a profile it depends on failed";
        default:
            return nullptr;
    }
}

// Accepts a null device, which Remove relies on. Empty stands for no device, nothing active on it,
// or no UUID.
std::string ActiveUuid(NMDevice* device) {
    NMActiveConnection* active =
        device != nullptr ? nm_device_get_active_connection(device) : nullptr;
    const char* uuid = active != nullptr ? nm_active_connection_get_uuid(active) : nullptr;
    return uuid != nullptr ? uuid : "";
}

// Searches the whole client's list and not one device, because the active connection can linger
// for a while after its profile is deleted.
bool Active(NMClient* client, const std::string& uuid) {
    const GPtrArray* list = nm_client_get_active_connections(client);
    for (guint i = 0; list != nullptr && i < list->len; ++i) {
        auto* active = static_cast<NMActiveConnection*>(g_ptr_array_index(list, i));
        // This is a UUID, unlike the id in SetUp, which is the profile's name.
        const char* id = nm_active_connection_get_uuid(active);
        if (id != nullptr && uuid == id)
            return true;
    }
    return false;
}

// The caller owns the returned profile. On failure the result is nullptr, *why is set and nothing
// is left allocated.
NMConnection* BuildProfile(const NmTemporaryProfile& profile, std::string* why) {
    NMConnection* connection = nm_simple_connection_new();
    NMSetting* general = nm_setting_connection_new();
    // The interface name ties the profile to this one port, and the fixed id is what SetUp
    // recognises a leftover profile of ours by.
    g_object_set(general, NM_SETTING_CONNECTION_ID, kNmProfileName, NM_SETTING_CONNECTION_UUID,
                 profile.uuid.c_str(), NM_SETTING_CONNECTION_TYPE, NM_SETTING_WIRED_SETTING_NAME,
                 NM_SETTING_CONNECTION_INTERFACE_NAME, profile.interface_name.c_str(),
                 NM_SETTING_CONNECTION_AUTOCONNECT, TRUE,
                 NM_SETTING_CONNECTION_AUTOCONNECT_PRIORITY, 999, nullptr);
    // Adding a setting hands its ownership to the connection, so from here on releasing the
    // connection releases the setting too.
    nm_connection_add_setting(connection, general);
    // Has no values of its own, but verification demands a setting that matches the type named
    // above.
    nm_connection_add_setting(connection, nm_setting_wired_new());

    NMSetting* ipv4 = nm_setting_ip4_config_new();
    // Never the default route: on a laptop the internet stays on the other interface.
    g_object_set(ipv4, NM_SETTING_IP_CONFIG_METHOD, NM_SETTING_IP4_CONFIG_METHOD_MANUAL,
                 NM_SETTING_IP_CONFIG_NEVER_DEFAULT, TRUE, nullptr);
    GError* error = nullptr;
    NMIPAddress* address =
        nm_ip_address_new(AF_INET, kComputerAddressText, kRecoveryPrefix, &error);
    if (address == nullptr) {
        *why = TakeError(error);
        // Not yet added to the connection, so it needs its own release on this path.
        g_object_unref(ipv4);
        g_object_unref(connection);
        return nullptr;
    }
    nm_setting_ip_config_add_address(NM_SETTING_IP_CONFIG(ipv4), address);
    // The setting keeps a copy of the address, so ours can go.
    nm_ip_address_unref(address);
    nm_connection_add_setting(connection, ipv4);

    NMSetting* ipv6 = nm_setting_ip6_config_new();
    g_object_set(ipv6, NM_SETTING_IP_CONFIG_METHOD, NM_SETTING_IP6_CONFIG_METHOD_DISABLED, nullptr);
    nm_connection_add_setting(connection, ipv6);

    // Checked locally, so a malformed profile fails before SetUp records anything or asks the
    // daemon to add it.
    if (!nm_connection_verify(connection, &error)) {
        *why = TakeError(error);
        g_object_unref(connection);
        return nullptr;
    }
    return connection;
}

// Deletes a profile; true when it is gone (or was not there).
bool Delete(Session& session, const std::string& uuid, std::string* why) {
    NMRemoteConnection* remote = nm_client_get_connection_by_uuid(session.Client(), uuid.c_str());
    // Success for a profile that is not known makes this fit for cleaning up after an add whose
    // outcome is uncertain.
    if (remote == nullptr)
        return true;
    GCancellable* cancellable = g_cancellable_new();
    Call call;
    nm_remote_connection_delete_async(remote, cancellable, &Call::Done, &call);
    bool ok = session.Await(call, cancellable, kCallTimeoutMs, why);
    if (ok) {
        GError* error = nullptr;
        // The daemon may still refuse, for example for lack of permission; that shows only here,
        // not in Await.
        ok = nm_remote_connection_delete_finish(remote, call.result, &error);
        if (!ok)
            *why = TakeError(error);
    }
    g_object_unref(cancellable);
    return ok;
}

// Asks for the activation of a profile on the device; the active connection (a reference of
// the caller's), or nullptr.
NMActiveConnection* Activate(Session& session, NMConnection* connection, NMDevice* device,
                             std::string* why) {
    GCancellable* cancellable = g_cancellable_new();
    Call call;
    nm_client_activate_connection_async(session.Client(), connection, device, nullptr, cancellable,
                                        &Call::Done, &call);
    NMActiveConnection* active = nullptr;
    if (session.Await(call, cancellable, kCallTimeoutMs, why)) {
        GError* error = nullptr;
        // A result means that the request was accepted, not that the device is up. SetUp goes on
        // to wait for the final state; Remove does not.
        active = nm_client_activate_connection_finish(session.Client(), call.result, &error);
        if (active == nullptr)
            *why = TakeError(error);
    }
    g_object_unref(cancellable);
    return active;
}

int64_t MicrosecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// Works in a fixed order: check the device, build and verify, record, add, activate, wait. Once
// the add has been sent, each failure also tries to delete the profile by its UUID. *profile is
// written only on success.
bool SetUp(const std::string& name, const std::function<void(const NmTemporaryProfile&)>& record,
           NmTemporaryProfile* profile, NmTiming* timing, std::string* why) {
    Session session;
    if (!session.Running()) {
        *why = session.Error().empty() ? "NetworkManager does not run" : session.Error();
        return false;
    }
    NMDevice* device = nm_client_get_device_by_iface(session.Client(), name.c_str());
    if (device == nullptr || !nm_device_get_managed(device)) {
        *why = "NetworkManager does not manage " + name;
        return false;
    }
    NmTemporaryProfile made;
    made.interface_name = name;
    // Made here and not by the daemon, so that record can store it before the add and the cleanup
    // can find the profile even when no answer came.
    char* uuid = nm_utils_uuid_generate();
    made.uuid = uuid;
    g_free(uuid);
    // A profile of ours left by an earlier run is not taken as the previous one. With "office"
    // active, its UUID and name are kept; with "qx-recovery" active both stay empty, and Remove
    // has nothing to activate again.
    if (NMActiveConnection* before = nm_device_get_active_connection(device)) {
        const char* id = nm_active_connection_get_id(before);
        if (id == nullptr || std::string(id) != kNmProfileName) {
            made.previous_uuid = ActiveUuid(device);
            made.previous_name = id != nullptr ? id : "";
        }
    }
    NMConnection* connection = BuildProfile(made, why);
    if (connection == nullptr)
        return false;
    // Runs on this worker thread while the caller is blocked in OnOwnThread, so it must not wait
    // for the caller's thread.
    if (record)
        record(made);

    const auto add_start = std::chrono::steady_clock::now();
    GCancellable* cancellable = g_cancellable_new();
    Call added;
    // In memory only (gone at a reboot), and not activated by autoconnect before we ask.
    nm_client_add_connection2(session.Client(),
                              nm_connection_to_dbus(connection, NM_CONNECTION_SERIALIZE_ALL),
                              static_cast<NMSettingsAddConnection2Flags>(
                                  NM_SETTINGS_ADD_CONNECTION2_FLAG_IN_MEMORY |
                                  NM_SETTINGS_ADD_CONNECTION2_FLAG_BLOCK_AUTOCONNECT),
                              nullptr, TRUE, cancellable, &Call::Done, &added);
    // The request carries its own serialized form of the settings, so the local object is no
    // longer needed.
    g_object_unref(connection);
    NMRemoteConnection* remote = nullptr;
    if (session.Await(added, cancellable, kAddTimeoutMs, why)) {
        GError* error = nullptr;
        remote = nm_client_add_connection2_finish(session.Client(), added.result, nullptr, &error);
        if (remote == nullptr)
            *why = TakeError(error);
    }
    g_object_unref(cancellable);
    // Taken on failure too, and it includes any time spent at an authentication prompt.
    if (timing != nullptr)
        timing->add_us = MicrosecondsSince(add_start);
    if (remote == nullptr) {
        // A cancelled call may still have added it.
        std::string ignored;
        // The cleanup gets a string of its own, so that *why keeps the reason the add failed.
        Delete(session, made.uuid, &ignored);
        return false;
    }

    const auto activate_start = std::chrono::steady_clock::now();
    NMActiveConnection* active = Activate(session, NM_CONNECTION(remote), device, why);
    g_object_unref(remote);
    bool ok = false;
    if (active != nullptr) {
        // Waits for either end state: a deactivated connection ends the wait at once instead of
        // using up the 30 s.
        const bool settled = session.RunUntil(
            [&] {
                const NMActiveConnectionState state = nm_active_connection_get_state(active);
                return state == NM_ACTIVE_CONNECTION_STATE_ACTIVATED ||
                       state == NM_ACTIVE_CONNECTION_STATE_DEACTIVATED;
            },
            kActivateTimeoutMs);
        ok = settled &&
             nm_active_connection_get_state(active) == NM_ACTIVE_CONNECTION_STATE_ACTIVATED;
        if (!ok) {
            // Read from the device, as in "NetworkManager gave it up (carrier lost)". Without
            // words for the reason the brackets are left out, and a timeout does not mention it.
            const char* reason = ReasonText(nm_device_get_state_reason(device));
            *why = !settled ? "it was not activated within " +
                                  std::to_string(kActivateTimeoutMs / 1000) + " s"
                            : std::string("NetworkManager gave it up") +
                                  (reason != nullptr && *reason != '\0'
                                       ? std::string(" (") + reason + ")"
                                       : std::string());
        }
        g_object_unref(active);
    }
    if (timing != nullptr)
        timing->activate_us = MicrosecondsSince(activate_start);
    if (!ok) {
        std::string ignored;
        Delete(session, made.uuid, &ignored);
        return false;
    }
    *profile = made;
    return true;
}

// The return value speaks only of our profile: it can be true with a text in *why, when just the
// previous profile could not be brought back.
bool Remove(const NmTemporaryProfile& profile, std::string* why, bool* existed) {
    Session session;
    if (!session.Running()) {
        *why = session.Error().empty() ? "NetworkManager does not run" : session.Error();
        return false;
    }
    NMClient* client = session.Client();
    NMDevice* device = nm_client_get_device_by_iface(client, profile.interface_name.c_str());
    // Kept apart from *why, which Delete may fill, and handed over only at the end; empty when
    // there is nothing to report.
    std::string reactivation;
    // The previous profile first: the device goes over to it in one step, and nothing else
    // autoconnects in between.
    // Only where ours (or nothing) holds the device: a profile the user activated meanwhile
    // stays.
    const std::string now = ActiveUuid(device);
    if (!profile.previous_uuid.empty() && device != nullptr &&
        (now.empty() || now == profile.uuid)) {
        NMRemoteConnection* previous =
            nm_client_get_connection_by_uuid(client, profile.previous_uuid.c_str());
        if (previous == nullptr) {
            reactivation =
                "the profile active before (" +
                (profile.previous_name.empty() ? profile.previous_uuid : profile.previous_name) +
                ") is no longer there";
        } else if (NMActiveConnection* active =
                       Activate(session, NM_CONNECTION(previous), device, &reactivation)) {
            // Only the reference is given up; the activation goes on in the daemon, and its end is
            // not awaited.
            g_object_unref(active);
        } else {
            const char* id = nm_connection_get_id(NM_CONNECTION(previous));
            reactivation = std::string("could not activate ") + (id != nullptr ? id : "") +
                           " again: " + reactivation;
        }
    }
    // Has to be asked before the deletion, after which the answer would be lost.
    if (existed != nullptr)
        *existed = nm_client_get_connection_by_uuid(client, profile.uuid.c_str()) != nullptr;
    if (!Delete(session, profile.uuid, why))
        return false;
    // Deletion can be answered while the connection is still being taken down, so success waits
    // until it has left the active list.
    if (!session.RunUntil([&] { return !Active(client, profile.uuid); }, kDeactivateTimeoutMs)) {
        *why = "NetworkManager did not deactivate it within " +
               std::to_string(kDeactivateTimeoutMs / 1000) + " s";
        return false;
    }
    *why = reactivation;
    return true;
}

// Shared by the watch thread and its owner. interface_name is fixed before the thread starts;
// last_reason and context are guarded by the mutex.
struct WatchState {
    std::string interface_name;
    mutable std::mutex mutex;
    std::string last_reason;
    std::atomic<bool> stop{false};
    GMainContext* context = nullptr;  // a reference of ours while the loop runs; under mutex
    std::thread thread;

    static void Changed(NMDevice*, guint, guint, guint reason, gpointer data) {
        const char* text = ReasonText(static_cast<NMDeviceStateReason>(reason));
        // Keeps the earlier text: after "carrier lost", a change to disconnected without a reason
        // leaves "carrier lost" to be read.
        if (text != nullptr && *text == '\0')
            return;
        auto* state = static_cast<WatchState*>(data);
        std::lock_guard lock(state->mutex);
        state->last_reason = text != nullptr ? text : "reason " + std::to_string(reason);
    }

    void Run() {
        Session session;
        NMDevice* device = session.Running() ? nm_client_get_device_by_iface(session.Client(),
                                                                             interface_name.c_str())
                                             : nullptr;
        if (device == nullptr || !nm_device_get_managed(device))
            return;
        // The private context that Session has just pushed; borrowed, so a reference is taken
        // before it is published.
        GMainContext* own = g_main_context_get_thread_default();
        {
            std::lock_guard lock(mutex);
            // Testing stop under the mutex that publishes context leaves no gap: either WatchStop
            // came first and is seen here, or it finds the context and wakes it.
            if (stop.load())
                return;
            context = g_main_context_ref(own);
        }
        const gulong handler =
            g_signal_connect(device, "state-changed", G_CALLBACK(&WatchState::Changed), this);
        // Sleeps without a timer, so setting stop alone would not end it; WatchStop's wake-up
        // does.
        while (!stop.load())
            g_main_context_iteration(own, TRUE);
        // Comes before the Session's destructor, which still dispatches queued events that could
        // otherwise call Changed.
        g_signal_handler_disconnect(device, handler);
    }
};

// Returns without waiting for the client, so WatchLastReason is empty until a change with a reason
// has been seen.
void* WatchStart(const std::string& interface_name) {
    auto* state = new WatchState;
    state->interface_name = interface_name;
    // Started last, since Run reads the interface name without a lock.
    state->thread = std::thread([state] { state->Run(); });
    return state;
}

void WatchStop(void* watch) {
    auto* state = static_cast<WatchState*>(watch);
    {
        // A wake-up is never lost: one that comes before the loop blocks makes it return at
        // once.
        std::lock_guard lock(state->mutex);
        state->stop.store(true);
        // Null when Run ended early or has not got that far; in the second case it sees stop and
        // returns.
        if (state->context != nullptr)
            g_main_context_wakeup(state->context);
    }
    // Outside the lock, because Run and Changed take the same mutex and a join under it could wait
    // forever.
    state->thread.join();
    // Run's reference, released here and not by the thread so that the wake-up above cannot hit a
    // freed context.
    if (state->context != nullptr)
        g_main_context_unref(state->context);
    delete state;
}

std::string WatchLastReason(const void* watch) {
    const auto* state = static_cast<const WatchState*>(watch);
    // The text is copied while the lock is held, so the caller's string is independent of later
    // changes.
    std::lock_guard lock(state->mutex);
    return state->last_reason;
}

NmManagement ManagesInterface(const std::string& interface_name) {
    // Stands when the worker returns early, which also covers a bus that cannot be reached.
    NmManagement out = NmManagement::kNotRunning;
    OnOwnThread([&] {
        Session session;
        if (!session.Running())
            return;
        NMDevice* device = nm_client_get_device_by_iface(session.Client(), interface_name.c_str());
        out = device != nullptr && nm_device_get_managed(device) ? NmManagement::kManaged
                                                                 : NmManagement::kUnmanaged;
    });
    return out;
}

std::string DeviceStateReason(const std::string& interface_name) {
    std::string out;
    OnOwnThread([&] {
        Session session;
        if (!session.Running())
            return;
        NMDevice* device = nm_client_get_device_by_iface(session.Client(), interface_name.c_str());
        if (device == nullptr || !nm_device_get_managed(device))
            return;
        const NMDeviceStateReason reason = nm_device_get_state_reason(device);
        const char* text = ReasonText(reason);
        // A code without words is still shown, as "reason " and its number, so that it is not
        // mistaken for no reason.
        out = text != nullptr ? text : "reason " + std::to_string(static_cast<int>(reason));
    });
    return out;
}

bool SetUpTemporaryProfile(const std::string& interface_name,
                           const std::function<void(const NmTemporaryProfile&)>& record,
                           NmTemporaryProfile* profile, NmTiming* timing, std::string* why) {
    bool ok = false;
    // The worker writes straight through the caller's pointers, and is done with them before this
    // returns.
    OnOwnThread([&] { ok = SetUp(interface_name, record, profile, timing, why); });
    return ok;
}

bool RemoveTemporaryProfile(const NmTemporaryProfile& profile, std::string* why, bool* existed) {
    bool ok = false;
    OnOwnThread([&] { ok = Remove(profile, why, existed); });
    return ok;
}

// Filled by position, so the order must match the fields of NmClientModule. The loader compares
// the version and the size before it uses any function in the table.
constexpr NmClientModule kModule = {kNmClientModuleVersion,
                                    sizeof(NmClientModule),
                                    ManagesInterface,
                                    DeviceStateReason,
                                    WatchStart,
                                    WatchLastReason,
                                    WatchStop,
                                    SetUpTemporaryProfile,
                                    RemoveTemporaryProfile};

}  // namespace
}  // namespace qx

// The module's one entry; everything else in it is hidden.
extern "C" __attribute__((visibility("default"))) const qx::NmClientModule* qx_nm_client_module() {
    // Points to static data in the module, so it holds only while the module stays loaded; the
    // loader never unloads one it has accepted.
    return &qx::kModule;
}
