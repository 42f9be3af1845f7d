/*
 * Runs a tray host on the session bus. start makes the host and spawns a thread that pushes the
 * host's own GMainContext, then waits on a promise for serve. serve opens a private connection
 * from that thread, registers the watcher object and requests the watcher name. The thread then
 * runs the loop, where on_call records a registered item under the mutex and wakes wait_for_item,
 * and on_property reports that item. click works from the caller's thread with synchronous calls
 * over the same connection. The destructor quits the loop through the context, joins the thread,
 * then frees the loop and context.
 */
#include "tests/support/tray/tray_host.h"

#include <future>
#include <utility>

namespace mirelon::test {
namespace {

using shell::gio::Variant;

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
// An item named by its bus name alone lives at this path.
constexpr char kDefaultItemPath[] = "/StatusNotifierItem";
// Every synchronous call gives up after 10 s, so a silent item or bus fails click or start rather
// than hanging it.
constexpr int kCallTimeoutMs = 10000;

constexpr char kWatcherXml[] = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)XML";

std::string take_error(GError* error) {
  shell::gio::Error owned(error);
  return error != nullptr ? shell::gio::error_text(error) : "unknown error";
}

// Blocks the calling thread until the reply comes or the timeout passes. The floating `arguments`
// from g_variant_new is consumed by the call, and a null reply type accepts any reply. A failure's
// text is prefixed with the method, as in "GetLayout: ...".
core::Result<Variant> call(GDBusConnection* bus, const std::string& destination, const std::string& path,
                           const char* interface, const char* method, GVariant* arguments,
                           const GVariantType* reply) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(bus, destination.c_str(), path.c_str(), interface, method, arguments,
                                                 reply, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (answer == nullptr) return core::fail(std::string(method) + ": " + take_error(error));
  return Variant(answer);
}

// The id of the entry labelled `label` in a layout node (ia{sv}av), or none.
std::optional<gint32> find_entry(GVariant* node, std::string_view label) {
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  // The @ formats return new references to the property dictionary and the child array, which is
  // why both are put into Variant holders at once.
  g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
  Variant owned_properties(properties);
  Variant owned_children(children);
  const gchar* text = nullptr;
  // The &s format points into the dictionary without copying, so text is valid only while
  // owned_properties lives. The search is exact and depth first, so a node is matched before its
  // children, and the first match in layout order wins.
  if (g_variant_lookup(properties, "label", "&s", &text) && label == text) return id;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each entry of the av array is a boxed variant, so it is unwrapped before the recursion reads
    // it as a node.
    Variant boxed(g_variant_get_child_value(children, i));
    Variant child(g_variant_get_variant(boxed.get()));
    if (std::optional<gint32> found = find_entry(child.get(), label)) return found;
  }
  return std::nullopt;
}

}  // namespace

// The context and the loop are made on the starting thread, so the destructor can always reach the
// loop through the context, even when serve failed.
TrayHost::TrayHost() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}

core::Result<std::unique_ptr<TrayHost>> TrayHost::start() {
  std::unique_ptr<TrayHost> host(new TrayHost());
  std::promise<core::Status> ready;
  // ready lives on start's stack. The thread only calls set_value on it, and start blocks on the
  // future below until then.
  host->thread_ = std::thread([self = host.get(), &ready] {
    // Making the context the thread default before serve ties the connection opened there to this
    // context, so its incoming calls are dispatched by this thread's loop.
    g_main_context_push_thread_default(self->context_);
    ready.set_value(self->serve());
    // The loop runs even after a failed serve, so the destructor's queued quit still ends it and
    // the join returns.
    g_main_loop_run(self->loop_);
    // Teardown runs on the host's thread after the loop quits: the watcher is unregistered before
    // the connection is dropped.
    if (self->registration_ != 0) g_dbus_connection_unregister_object(self->bus_.get(), self->registration_);
    self->bus_.reset();
    g_main_context_pop_thread_default(self->context_);
  });
  core::Status served = ready.get_future().get();
  // Returning the failure destroys host here, which quits the loop the thread entered and joins
  // it.
  if (!served.ok()) return core::fail(std::move(served).error());
  return host;
}

core::Status TrayHost::serve() {
  // A connection of the host's own, made on its thread, so that the calls
  // to the watcher are answered here.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return core::fail("no session bus: " + take_error(error));
  // A new connection rather than the shared session bus, so that it follows this thread's default
  // context. MESSAGE_BUS_CONNECTION makes it greet the bus and get a unique name, so it can own
  // names.
  bus_.reset(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  g_free(address);
  if (bus_ == nullptr) return core::fail("no session bus: " + take_error(error));

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
  if (node == nullptr) return core::fail("the watcher's interface: " + take_error(error));
  // The vtable is static because the registration keeps pointing at it. `this` reaches both
  // callbacks as user data, and nothing is writable, so set_property is null.
  static const GDBusInterfaceVTable table{&TrayHost::on_call, &TrayHost::on_property, nullptr, {}};
  // interfaces[0] is the only interface in kWatcherXml. The registration keeps its own reference,
  // so the node info can be released right after.
  registration_ =
      g_dbus_connection_register_object(bus_.get(), kWatcherPath, node->interfaces[0], &table, this, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (registration_ == 0) return core::fail("the watcher's object: " + take_error(error));

  // Owned at once, before anyone looks: no queueing behind another owner.
  auto owned = call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "RequestName", g_variant_new("(su)", kWatcherName, 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
                    G_VARIANT_TYPE("(u)"));
  if (!owned) return core::fail(std::move(owned).error());
  guint32 reply = 0;
  g_variant_get(owned->get(), "(u)", &reply);
  if (reply != 1 /* DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER */) {
    return core::fail(std::string("another tray host owns ") + kWatcherName);
  }
  return {};
}

TrayHost::~TrayHost() {
  // The quit is queued as a source on the host's context, so it runs inside g_main_loop_run on the
  // host's thread, even when the destructor follows start at once.
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  // The join waits for the thread's teardown, so the connection is gone before the loop and
  // context are unreffed.
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// Runs on the host's thread. Every method gets an empty reply, RegisterStatusNotifierHost
// included. Only an item registration is recorded, and it replaces any earlier item.
void TrayHost::on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* host = static_cast<TrayHost*>(self);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // A path names an object of the caller; anything else a bus name.
    Item item = service[0] == '/' ? Item{sender, service} : Item{service, kDefaultItemPath};
    {
      // Written under the mutex that wait_for_item's predicate reads under, so a waiter cannot
      // miss the change.
      std::lock_guard lock(host->mutex_);
      host->item_ = std::move(item);
    }
    // Notified after the lock is released, so a woken waiter does not block on the mutex again.
    host->registered_.notify_all();
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Any property but the two checked first falls through to the item list. That list holds at most
// one string, the bus name and path joined, as in ":1.42/StatusNotifierItem".
GVariant* TrayHost::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                GError**, gpointer self) {
  auto* host = static_cast<TrayHost*>(self);
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  std::lock_guard lock(host->mutex_);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  if (host->item_) g_variant_builder_add(&items, "s", (host->item_->bus_name + host->item_->path).c_str());
  return g_variant_builder_end(&items);
}

// Returns at once if an item is already set. Otherwise it waits for on_call's notify or the limit,
// then copies whatever is set, which is none on a timeout.
std::optional<TrayHost::Item> TrayHost::wait_for_item(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  registered_.wait_for(lock, limit, [this] { return item_.has_value(); });
  return item_;
}

// Uses the host's connection from the caller's thread. The replies are delivered while the host's
// thread keeps its loop running.
core::Status TrayHost::click(const Item& item, std::string_view label) {
  auto menu_property = call(bus_.get(), item.bus_name, item.path, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", kItemInterface, "Menu"), G_VARIANT_TYPE("(v)"));
  if (!menu_property) return core::fail(std::move(menu_property).error());
  // The Get reply is (v): child 0 is the boxed value, and its inner variant is the menu's object
  // path.
  Variant boxed(g_variant_get_child_value(menu_property->get(), 0));
  Variant path(g_variant_get_variant(boxed.get()));
  const std::string menu = g_variant_get_string(path.get(), nullptr);

  // Parent 0 with depth -1 and an empty property list asks for the whole tree with all properties.
  // Reply child 1 is the root node, after the revision in child 0.
  auto layout = call(bus_.get(), item.bus_name, menu, kMenuInterface, "GetLayout",
                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"));
  if (!layout) return core::fail(std::move(layout).error());
  Variant root(g_variant_get_child_value(layout->get(), 1));
  const std::optional<gint32> id = find_entry(root.get(), label);
  if (!id) return core::fail("the tray menu has no entry " + std::string(label));

  // Sends "clicked" with int32 0 as data and 0 as timestamp. The null reply type accepts whatever
  // the menu answers.
  auto clicked = call(bus_.get(), item.bus_name, menu, kMenuInterface, "Event",
                      g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (!clicked) return core::fail(std::move(clicked).error());
  return {};
}

}  // namespace mirelon::test
