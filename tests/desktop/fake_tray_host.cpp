/*
 * Owns the status-notifier watcher's well-known name on the session bus, the way a desktop panel
 * does, and drives registered tray items from the test. The constructor starts a thread with its
 * own main context, opens a connection there, registers the watcher object and claims the name,
 * then runs the loop until the destructor posts a quit. Callbacks on that thread record the first
 * item to register under a mutex, and the test thread waits for it with wait_for_item. click then
 * walks that item's menu through its own synchronous bus calls: it reads the menu path, fetches
 * the layout, finds the label and sends "clicked".
 */
#include "tests/desktop/fake_tray_host.h"

#include <future>
#include <utility>

namespace mirelon::test {
namespace {

// Introspection for the watcher object the constructor registers: method calls go to on_method and
// reads of the three properties go to on_property.
constexpr char kWatcherXml[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg direction="in" name="service" type="s"/></method>
    <method name="RegisterStatusNotifierHost"><arg direction="in" name="service" type="s"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// The id of the entry labelled `label` in a dbusmenu layout (ia{sv}av), or
// none.
std::optional<gint32> find_entry(GVariant* layout, const std::string& label) {
  // Depth-first and root first: each node is (id, properties, children), each child a variant
  // boxing another node, and the first node whose label matches wins.
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
  // These own the references g_variant_get handed out, so they are freed on every return.
  shell::gio::Variant properties_owner(properties);
  shell::gio::Variant children_owner(children);
  const gchar* own = nullptr;
  // own is borrowed from properties, so it is only read while properties_owner is alive.
  if (g_variant_lookup(properties, "label", "&s", &own) && label == own) return id;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    shell::gio::Variant boxed(g_variant_get_child_value(children, i));
    shell::gio::Variant child(g_variant_get_variant(boxed.get()));
    if (std::optional<gint32> found = find_entry(child.get(), label)) return found;
  }
  return std::nullopt;
}

// Takes ownership of error and frees it; a null error, as after a failed call that set none, gives
// "no answer".
std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "no answer";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

// The constructor blocks on ready, so failure_ is settled and the loop is about to run by the time
// it returns.
FakeTrayHost::FakeTrayHost() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  std::promise<void> ready;
  thread_ = std::thread([this, &ready] {
    // Pushed first, so the connection made below dispatches incoming calls on this thread's loop.
    g_main_context_push_thread_default(context_);
    // Made on this thread, so that its calls are answered here.
    GError* error = nullptr;
    // A private connection to the session bus address, rather than the shared one, so that it
    // belongs to this thread's context.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      bus_.reset(g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error));
      g_free(address);
    }
    if (bus_ == nullptr) {
      failure_ = "no session bus: " + error_text(error);
    } else {
      // Parsed once and shared by every host in the process; the interface info must stay alive as
      // long as any registration uses it.
      static GDBusNodeInfo* const info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeTrayHost::on_method, &FakeTrayHost::on_property, nullptr, {}};
      // Registered before the name is requested, so a call that comes once the name is held
      // already finds the object.
      registration_ = g_dbus_connection_register_object(bus_.get(), "/StatusNotifierWatcher", info->interfaces[0],
                                                        &vtable, this, nullptr, nullptr);
      shell::gio::Variant owned(g_dbus_connection_call_sync(
          bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
      guint answer = 0;
      if (owned != nullptr) g_variant_get(owned.get(), "(u)", &answer);
      // Any answer other than 1, and any failed call, is stored as a failure; the host then keeps
      // running but failure() says why.
      if (answer != 1) failure_ = "the watcher's name is taken: " + error_text(error);
    }
    // Set before the loop runs; the constructor returns while the loop starts.
    ready.set_value();
    g_main_loop_run(loop_);
    // Unregistering and dropping the connection here keeps all bus work on the thread that made
    // it.
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_.get(), registration_);
    bus_.reset();
    g_main_context_pop_thread_default(context_);
  });
  ready.get_future().wait();
}

// The quit is posted through the host's context so it runs on the host's thread; the join has to
// come before the unrefs, since that thread still uses the loop and the context.
FakeTrayHost::~FakeTrayHost() {
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// Only RegisterStatusNotifierItem is recorded: the first item is kept and later ones are ignored.
// The caller's unique name becomes bus_name and its argument becomes path. Every method,
// RegisterStatusNotifierHost included, gets an empty reply.
void FakeTrayHost::on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* host = static_cast<FakeTrayHost*>(self);
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    std::lock_guard lock(host->mutex_);
    if (!host->item_) host->item_ = Item{sender, service};
    host->registered_.notify_all();
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The two fixed properties answer without the lock; any other name gets the list of registered
// items, which is empty until an item arrives and otherwise holds bus name and path joined.
GVariant* FakeTrayHost::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* property, GError**, gpointer self) {
  auto* host = static_cast<FakeTrayHost*>(self);
  const std::string_view name(property);
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  std::lock_guard lock(host->mutex_);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  if (host->item_) g_variant_builder_add(&items, "s", (host->item_->bus_name + host->item_->path).c_str());
  return g_variant_builder_end(&items);
}

// Returns the item once one registers, or nullopt when limit passes first.
std::optional<FakeTrayHost::Item> FakeTrayHost::wait_for_item(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  registered_.wait_for(lock, limit, [this] { return item_.has_value(); });
  return item_;
}

// Runs on the caller's thread with g_bus_get_sync's connection, so its synchronous calls never
// wait on the host's loop. Each step stops at the first failure and returns its text.
std::optional<std::string> FakeTrayHost::click(const Item& item, const std::string& label) {
  GError* error = nullptr;
  shell::gio::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (bus == nullptr) return "no session bus: " + error_text(error);
  // Each call waits at most 5000 ms and writes into the shared error, which error_text then frees.
  const auto call = [&](const char* path, const char* interface, const char* method, GVariant* arguments,
                        const GVariantType* answer) {
    return shell::gio::Variant(g_dbus_connection_call_sync(bus.get(), item.bus_name.c_str(), path, interface, method,
                                                           arguments, answer, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                           &error));
  };
  shell::gio::Variant menu_property = call(item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"),
                                           G_VARIANT_TYPE("(v)"));
  if (menu_property == nullptr) return "the item's menu: " + error_text(error);
  GVariant* boxed = nullptr;
  g_variant_get(menu_property.get(), "(v)", &boxed);
  shell::gio::Variant menu_path(boxed);
  const std::string menu(g_variant_get_string(menu_path.get(), nullptr));

  const gchar* wanted[] = {"label", nullptr};
  // The layout is asked for from entry 0 with only the label property of each entry.
  shell::gio::Variant layout_answer = call(menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                           g_variant_new("(ii^as)", 0, -1, wanted), G_VARIANT_TYPE("(u(ia{sv}av))"));
  if (layout_answer == nullptr) return "the menu's layout: " + error_text(error);
  // Child 1 is the layout tree, after the revision number.
  shell::gio::Variant layout(g_variant_get_child_value(layout_answer.get(), 1));
  const std::optional<gint32> id = find_entry(layout.get(), label);
  if (!id) return "no entry labelled " + label;
  // No answer type is given, so any reply to the click is accepted.
  shell::gio::Variant clicked = call(menu.c_str(), "com.canonical.dbusmenu", "Event",
                                     g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (clicked == nullptr) return "the click: " + error_text(error);
  return std::nullopt;
}

}  // namespace mirelon::test
