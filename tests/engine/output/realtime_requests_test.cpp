// The system's requests to rtkit and the desktop portal, against fakes of
// both on a D-Bus daemon of the test's own (the machine's buses are never
// touched): what each is asked, within which limits, and how a refusal, a
// missing service or a bus that never answers reads.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/output/realtime_priority.h"
#include "tests/engine/output/silent_socket.h"
#include "tests/shell/dbus/private_bus.h"

namespace mirelon::engine::output {
namespace {

using shell::gio::Object;

// Where a service answers and what it offers.
struct ServiceShape {
  const char* name;
  const char* path;
  const char* interface;
  const char* method;
  const char* argument_types;  // of the method, in order
};
// The argument types are GVariant codes, one per method argument: "tu" is a 64-bit unsigned thread
// id then a 32-bit unsigned priority, and the portal's "ttu" puts the process id first.
constexpr ServiceShape kRtkit{"org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                              "org.freedesktop.RealtimeKit1", "MakeThreadRealtime", "tu"};
constexpr ServiceShape kPortal{"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                               "org.freedesktop.portal.Realtime", "MakeThreadRealtimeWithPID", "ttu"};

// The fake's two properties come from the first two fields, and a set refusal turns every method
// call into that D-Bus error.
struct ServiceScript {
  std::int32_t max_priority = 20;
  std::int64_t rt_time_usec = 150000;
  std::optional<std::string> refusal;  // a D-Bus error name to answer with
};

ServiceScript allowing(std::int32_t max_priority) {
  ServiceScript script;
  script.max_priority = max_priority;
  return script;
}

ServiceScript refusing(std::string error_name) {
  ServiceScript script;
  script.refusal = std::move(error_name);
  return script;
}

// rtkit or the portal as the test scripts it. Made and destroyed on the
// service thread; what it was asked is read under its lock.
class FakeRealtimeService {
 public:
  // Builds introspection XML with one input argument per type character and two read-only
  // properties, registers it at the shape's path with this object as user data, then asks the bus
  // for the shape's name so that calls to that name reach it.
  FakeRealtimeService(const test::PrivateBus& bus, const ServiceShape& shape, ServiceScript script)
      : script_(std::move(script)), connection_(bus.connect()) {
    std::string xml = std::string("<node><interface name='") + shape.interface + "'><method name='" + shape.method +
                      "'>";
    for (const char* type = shape.argument_types; *type != '\0'; ++type) {
      xml += std::string("<arg direction='in' type='") + *type + "'/>";
    }
    xml +=
        "</method><property name='MaxRealtimePriority' type='i' access='read'/>"
        "<property name='RTTimeUSecMax' type='x' access='read'/></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    // One vtable is shared by every instance, and each handler finds its object through the user
    // data pointer; no set-property handler is given because both properties are read-only.
    static const GDBusInterfaceVTable vtable{&FakeRealtimeService::on_method, &FakeRealtimeService::on_property,
                                             nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_.get(), shape.path, info->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    shell::gio::Variant owned(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", shape.name, 4U), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    EXPECT_NE(registration_, 0U);
    EXPECT_NE(owned, nullptr);
  }
  // Unregisters only when registration succeeded; a failed registration leaves zero.
  ~FakeRealtimeService() {
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
  }

  // Any thread. The method's name and arguments as it was last called.
  std::optional<std::string> asked() {
    std::lock_guard lock(mutex_);
    // Empty until the method is first called; the zero-limit case relies on that.
    return asked_;
  }

 private:
  // Records the call as the method name followed by the printed argument tuple without type
  // annotations, for example "MakeThreadRealtime(4242, 3)", then replies. The lock covers only the
  // record, not the reply.
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* arguments, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeRealtimeService*>(data);
    gchar* text = g_variant_print(arguments, FALSE);
    {
      std::lock_guard lock(self->mutex_);
      self->asked_ = std::string(method) + text;
    }
    g_free(text);
    if (self->script_.refusal) {
      g_dbus_method_invocation_return_dbus_error(invocation, self->script_.refusal->c_str(), "not for you");
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  // The interface declares just two properties, so anything other than MaxRealtimePriority is
  // answered as RTTimeUSecMax.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer data) {
    const ServiceScript& script = static_cast<FakeRealtimeService*>(data)->script_;
    if (std::string_view(property) == "MaxRealtimePriority") return g_variant_new_int32(script.max_priority);
    return g_variant_new_int64(script.rt_time_usec);
  }

  // Never changed after construction, so the handlers read it without the lock.
  const ServiceScript script_;
  Object<GDBusConnection> connection_;
  guint registration_ = 0;
  // Guards only asked_, which the service thread writes and the test thread reads.
  std::mutex mutex_;
  std::optional<std::string> asked_;
};

// Points one of the D-Bus address variables elsewhere, and keeps this
// process's RLIMIT_RTTIME, for as long as it lives.
class BusEnvironment {
 public:
  // Saves the variable's old value, if any, before overriding it, and snapshots RLIMIT_RTTIME,
  // which the rtkit request sets to the service's RTTimeUSecMax.
  BusEnvironment(const char* variable, const std::string& address) : variable_(variable) {
    if (const char* old = std::getenv(variable)) saved_ = old;
    ::setenv(variable, address.c_str(), 1);
    (void)::getrlimit(RLIMIT_RTTIME, &rt_time_);
  }
  ~BusEnvironment() {
    // A variable that was unset beforehand is unset again rather than left empty.
    if (saved_) {
      ::setenv(variable_, saved_->c_str(), 1);
    } else {
      ::unsetenv(variable_);
    }
    (void)::setrlimit(RLIMIT_RTTIME, &rt_time_);  // raising it back needs root; best effort
  }
  BusEnvironment(const BusEnvironment&) = delete;
  BusEnvironment& operator=(const BusEnvironment&) = delete;

 private:
  const char* variable_;
  std::optional<std::string> saved_;
  rlimit rt_time_{};
};

// The pthread handle is that of whichever thread runs static initialisation; 4242 is the thread id
// the fakes expect to receive.
const ThreadIdentity kThread{pthread_self(), 4242};

class RealtimeRequestsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh daemon; without one the test is skipped rather than failed.
    bus = test::PrivateBus::start();
    if (bus == nullptr) GTEST_SKIP() << "dbus-daemon could not be started";
  }
  void TearDown() override {
    // The service is destroyed on the service thread, where it was made; after a skip it is null
    // and the reset does nothing.
    services.run([&] { service.reset(); });
  }

  void serve(const ServiceShape& shape, ServiceScript script) {
    services.run([&] {
      // The previous fake is destroyed first, so its registration and bus name are gone before the
      // new one registers and asks for the same name.
      service.reset();
      service = std::make_unique<FakeRealtimeService>(*bus, shape, std::move(script));
    });
  }

  std::unique_ptr<test::PrivateBus> bus;
  test::ServiceThread services;
  std::unique_ptr<FakeRealtimeService> service;
};

TEST_F(RealtimeRequestsTest, RtkitIsAskedWithinItsLimitsAfterRtTimeIsBounded) {
  BusEnvironment system("DBUS_SYSTEM_BUS_ADDRESS", bus->address());
  serve(kRtkit, allowing(3));  // below what the render thread wants

  const auto granted = system_realtime_requests()->ask_rtkit(kThread, kRenderThreadPriority);
  ASSERT_TRUE(granted.ok()) << granted.error().text;
  // Asked at the service's ceiling rather than at the wanted priority: thread 4242, priority 3.
  EXPECT_EQ(service->asked(), "MakeThreadRealtime(4242, 3)");
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &limit), 0);
  // Both the soft and the hard limit end at the service's RTTimeUSecMax, the 150000 microsecond
  // default of ServiceScript.
  EXPECT_EQ(limit.rlim_cur, 150000U);
  EXPECT_EQ(limit.rlim_max, 150000U);
}

TEST_F(RealtimeRequestsTest, ThePortalIsAskedForThisProcessAndThread) {
  BusEnvironment session("DBUS_SESSION_BUS_ADDRESS", bus->address());
  serve(kPortal, allowing(20));

  const auto granted = system_realtime_requests()->ask_portal(kThread, kRenderThreadPriority);
  ASSERT_TRUE(granted.ok()) << granted.error().text;
  // The portal is given getpid() first; under a ceiling of 20 the priority passes through as 4.
  EXPECT_EQ(service->asked(), "MakeThreadRealtimeWithPID(" + std::to_string(::getpid()) + ", 4242, 4)");
}

TEST_F(RealtimeRequestsTest, RefusalsAndMissingServicesFailWithTheBusesWords) {
  BusEnvironment system("DBUS_SYSTEM_BUS_ADDRESS", bus->address());

  serve(kRtkit, refusing("org.freedesktop.DBus.Error.AccessDenied"));
  const auto refused = system_realtime_requests()->ask_rtkit(kThread, kRenderThreadPriority);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos)
      << refused.error().text;

  // With a ceiling of zero the request fails before the method is called, so this fresh fake
  // records nothing.
  serve(kRtkit, allowing(0));
  const auto nothing_allowed = system_realtime_requests()->ask_rtkit(kThread, kRenderThreadPriority);
  ASSERT_FALSE(nothing_allowed.ok());
  EXPECT_EQ(nothing_allowed.error().text, "allows no real-time priority (at most 0)");
  EXPECT_EQ(service->asked(), std::nullopt);

  // Nobody owns rtkit's name on this bus.
  services.run([&] { service.reset(); });
  const auto missing = system_realtime_requests()->ask_rtkit(kThread, kRenderThreadPriority);
  ASSERT_FALSE(missing.ok());
  // The failure text names the service that could not be reached.
  EXPECT_NE(missing.error().text.find("org.freedesktop.RealtimeKit1"), std::string::npos) << missing.error().text;
}

// GIO alone would wait forever for a bus that takes the connection and never
// greets.
TEST(RealtimeRequestsDeadline, ABusThatNeverAnswersIsGivenUpAtTheLimit) {
  // The socket takes the connection into its backlog but never speaks, so the client's handshake
  // waits.
  test::SilentSocket silent;
  ASSERT_FALSE(silent.path().empty()) << "could not make the silent socket";
  BusEnvironment system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + silent.path());
  const auto start = std::chrono::steady_clock::now();
  const auto refused = system_realtime_requests()->ask_rtkit(kThread, kRenderThreadPriority);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "no answer within 1000 ms");
  // The wait lasts at least the limit and less than ten times it, so the request neither gives up
  // early nor hangs.
  EXPECT_GE(waited, kRealtimeAnswerLimit);
  EXPECT_LT(waited, kRealtimeAnswerLimit * 10);
}

}  // namespace
}  // namespace mirelon::engine::output
