// The system's ways of putting a thread under SCHED_FIFO: directly, through
// rtkit (org.freedesktop.RealtimeKit1 on the system bus) and through the
// desktop portal (org.freedesktop.portal.Realtime on the session bus).
// Each D-Bus request goes over a private connection, opened and closed
// around it: a shared one would end the process when its bus goes away.

#include <fmt/format.h>
#include <gio/gio.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core/base/os_error.h"
#include "engine/output/realtime_priority.h"

namespace mirelon::engine::output {
namespace {

struct GioDeleter {
  void operator()(GDBusConnection* bus) const {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  void operator()(GVariant* value) const { g_variant_unref(value); }
  void operator()(GError* error) const { g_error_free(error); }
  void operator()(GCancellable* cancellable) const { g_object_unref(cancellable); }
};
using BusPtr = std::unique_ptr<GDBusConnection, GioDeleter>;
using VariantPtr = std::unique_ptr<GVariant, GioDeleter>;
using ErrorPtr = std::unique_ptr<GError, GioDeleter>;
using CancellablePtr = std::unique_ptr<GCancellable, GioDeleter>;

// GIO's text for its errors; a D-Bus error keeps its remote name, which
// says what the peer refused.
std::string gio_error_text(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

// What rtkit allows when it does not say: its own defaults.
constexpr int kDefaultMaxPriority = 20;
constexpr std::int64_t kDefaultRtTimeUsec = 200000;

struct RealtimeService {
  const char* name;
  const char* path;
  const char* interface;
};
constexpr RealtimeService kRtkit{"org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                 "org.freedesktop.RealtimeKit1"};
constexpr RealtimeService kPortal{"org.freedesktop.portal.Desktop",
                                  "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Realtime"};

// One request to rtkit or the portal, from connecting to the answer, given
// up at kRealtimeAnswerLimit: GIO alone would wait 25 s for a bus that takes
// the connection and never greets. A timer thread lives as long as this.
class Deadline {
 public:
  Deadline() {
    try {
      timer_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        if (!finished_changed_.wait_for(lock, kRealtimeAnswerLimit, [this] { return finished_; })) {
          g_cancellable_cancel(cancellable_.get());
        }
      });
    } catch (const std::system_error&) {
      // No thread: the calls keep GIO's own limits.
    }
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    finished_changed_.notify_one();
    if (timer_.joinable()) timer_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }

  // The failure's text; GIO's "Operation was cancelled" says less than this.
  std::string text_of(const GError* error) const {
    if (g_cancellable_is_cancelled(cancellable_.get())) {
      return fmt::format("no answer within {} ms", kRealtimeAnswerLimit.count());
    }
    return gio_error_text(error);
  }

 private:
  const CancellablePtr cancellable_{g_cancellable_new()};
  std::mutex mutex_;
  std::condition_variable finished_changed_;
  bool finished_ = false;
  std::thread timer_;
};

core::Result<BusPtr> connect_bus(const Deadline& deadline, const std::string& address) {
  GError* raw = nullptr;
  BusPtr bus(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, deadline.cancellable(), &raw));
  ErrorPtr error(raw);
  if (!bus) return core::fail(deadline.text_of(error.get()));
  return bus;
}

core::Result<BusPtr> system_bus(const Deadline& deadline) {
  GError* raw = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw);
  ErrorPtr error(raw);
  if (address == nullptr) return core::fail("no system bus: " + gio_error_text(error.get()));
  const std::string text(address);
  g_free(address);
  return connect_bus(deadline, text);
}

// The session bus where the environment names it or the runtime folder
// holds it; never an autolaunched one, which would start a bus daemon
// behind the user's back.
core::Result<BusPtr> session_bus(const Deadline& deadline) {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      address != nullptr && *address != '\0') {
    return connect_bus(deadline, address);
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
    std::error_code error;
    if (std::filesystem::exists(socket, error)) {
      gchar* escaped = g_dbus_address_escape_value(socket.c_str());
      const std::string address = std::string("unix:path=") + escaped;
      g_free(escaped);
      return connect_bus(deadline, address);
    }
  }
  return core::fail("no session bus");
}

core::Result<VariantPtr> call(const Deadline& deadline, GDBusConnection* bus,
                              const RealtimeService& service, const char* interface,
                              const char* method, GVariant* arguments,
                              const GVariantType* reply_type) {
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      bus, service.name, service.path, interface, method, arguments, reply_type,
      G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(kRealtimeAnswerLimit.count()),
      deadline.cancellable(), &raw));
  ErrorPtr error(raw);
  if (!reply) return core::fail(deadline.text_of(error.get()));
  return reply;
}

struct RealtimeLimits {
  int max_priority = kDefaultMaxPriority;
  std::int64_t rt_time_usec = kDefaultRtTimeUsec;
};

// The service's limits; a service that does not answer refuses here.
core::Result<RealtimeLimits> read_limits(const Deadline& deadline, GDBusConnection* bus,
                                         const RealtimeService& service) {
  auto reply = call(deadline, bus, service, "org.freedesktop.DBus.Properties", "GetAll",
                    g_variant_new("(s)", service.interface), G_VARIANT_TYPE("(a{sv})"));
  if (!reply) return core::fail(std::move(reply).error());
  VariantPtr properties(g_variant_get_child_value(reply->get(), 0));
  RealtimeLimits limits;
  gint32 priority = 0;
  if (g_variant_lookup(properties.get(), "MaxRealtimePriority", "i", &priority)) {
    limits.max_priority = priority;
  }
  gint64 usec = 0;
  if (g_variant_lookup(properties.get(), "RTTimeUSecMax", "x", &usec) && usec > 0) {
    limits.rt_time_usec = usec;
  }
  return limits;
}

// rtkit grants only to a process whose RLIMIT_RTTIME it can trust: a real-
// time thread that runs this long without blocking is killed, so a runaway
// one cannot freeze the machine.
core::Status limit_rt_time(std::int64_t usec) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_RTTIME, &limit) != 0) {
    return core::fail("RLIMIT_RTTIME: " + core::os_error_text(errno));
  }
  const auto wanted = static_cast<rlim_t>(usec);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= wanted) return {};
  limit.rlim_cur = wanted;
  limit.rlim_max = wanted;
  if (::setrlimit(RLIMIT_RTTIME, &limit) != 0) {
    return core::fail("RLIMIT_RTTIME: " + core::os_error_text(errno));
  }
  return {};
}

// Connects, reads the limits, keeps to them and asks; `arguments` builds the
// request for the priority granted.
template <class Connect, class Arguments>
core::Status ask(Connect connect, const RealtimeService& service, const char* method, int priority,
                 Arguments arguments) {
  const Deadline deadline;
  auto bus = connect(deadline);
  if (!bus) return core::fail(std::move(bus).error());
  auto limits = read_limits(deadline, bus->get(), service);
  if (!limits) return core::fail(std::move(limits).error());
  const int granted = std::min(priority, limits->max_priority);
  if (granted < 1) {
    return core::fail(
        fmt::format("allows no real-time priority (at most {})", limits->max_priority));
  }
  if (auto limited = limit_rt_time(limits->rt_time_usec); !limited) return limited;
  auto reply = call(deadline, bus->get(), service, service.interface, method, arguments(granted),
                    nullptr);
  if (!reply) return core::fail(std::move(reply).error());
  return {};
}

class SystemRealtimeRequests final : public RealtimeRequests {
 public:
  core::Status set_fifo(const ThreadIdentity& thread, int priority) override {
    sched_param param{};
    param.sched_priority = priority;
    if (const int error = ::pthread_setschedparam(thread.handle, SCHED_FIFO, &param); error != 0) {
      rlimit limit{};
      (void)::getrlimit(RLIMIT_RTPRIO, &limit);
      return core::fail(fmt::format("{}, with RLIMIT_RTPRIO {}", core::os_error_text(error),
                                    limit.rlim_cur == RLIM_INFINITY
                                        ? std::string("unlimited")
                                        : std::to_string(limit.rlim_cur)));
    }
    return {};
  }

  core::Status ask_rtkit(const ThreadIdentity& thread, int priority) override {
    return ask(&system_bus, kRtkit, "MakeThreadRealtime", priority, [&](int granted) {
      return g_variant_new("(tu)", static_cast<guint64>(thread.id), static_cast<guint32>(granted));
    });
  }

  core::Status ask_portal(const ThreadIdentity& thread, int priority) override {
    return ask(&session_bus, kPortal, "MakeThreadRealtimeWithPID", priority, [&](int granted) {
      return g_variant_new("(ttu)", static_cast<guint64>(::getpid()),
                           static_cast<guint64>(thread.id), static_cast<guint32>(granted));
    });
  }
};

}  // namespace

std::shared_ptr<RealtimeRequests> system_realtime_requests() {
  // Never destroyed: a stream may still be opening while the process exits.
  static auto* const requests =
      new std::shared_ptr<RealtimeRequests>(std::make_shared<SystemRealtimeRequests>());
  return *requests;
}

}  // namespace mirelon::engine::output
