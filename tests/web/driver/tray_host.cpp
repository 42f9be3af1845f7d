/*
 * Clicks an entry of the program's own tray menu over the session bus. It introspects the
 * indicator root to find the first exported item, fetches that item's dbusmenu layout, searches
 * the tree for the entry whose label matches, and sends that entry a "clicked" event. Every call
 * goes to the connection's own unique name, so the indicator must be exported by this same process
 * on this same connection. Helpers wrap each returned GVariant in an owning pointer and turn a
 * GError into text.
 */
#include "tests/web/driver/tray_host.h"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

namespace mirelon::test {
namespace {

// Where the indicator library exports its items, one node per indicator.
constexpr char kIndicatorRoot[] = "/org/ayatana/NotificationItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr int kCallTimeoutMs = 10000;

struct VariantFree {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantFree>;

struct ObjectFree {
  void operator()(gpointer o) const { g_object_unref(o); }
};

// Takes ownership of error and frees it; a null error gives "unknown error".
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// A blocking call bounded by kCallTimeoutMs; a failure's text starts with the method name, e.g.
// "GetLayout: ...". reply checks the answer's type, and a null reply type accepts any answer.
core::Result<Variant> call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                           GVariant* arguments, const GVariantType* reply) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(bus, g_dbus_connection_get_unique_name(bus), path, interface, method,
                                                 arguments, reply, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                                 &error);
  if (answer == nullptr) return core::fail(std::string(method) + ": " + take_error(error));
  return Variant(answer);
}

// The id of the item labelled `label` in a layout node (ia{sv}av), or none.
std::optional<int> find_item(GVariant* node, std::string_view label) {
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  // The @ formats hand back new references, which the two Variants below release on every return
  // path.
  g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
  Variant owned_properties(properties);
  Variant owned_children(children);
  const gchar* text = nullptr;
  // "&s" borrows the string from properties, so text is valid only while owned_properties lives.
  // The node is checked before its children, depth first, so the first match in that order wins.
  if (g_variant_lookup(properties, "label", "&s", &text) && label == text) return id;
  const gsize count = g_variant_n_children(children);
  for (gsize i = 0; i < count; ++i) {
    // Each child is boxed as a v inside the av and must be unwrapped before recursing.
    Variant boxed(g_variant_get_child_value(children, i));
    Variant child(g_variant_get_variant(boxed.get()));
    if (auto found = find_item(child.get(), label)) return found;
  }
  return std::nullopt;
}

}  // namespace

core::Status activate_tray_item(std::string_view label) {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, ObjectFree> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (bus == nullptr) return core::fail("no session bus: " + take_error(error));

  auto introspected = call(bus.get(), kIndicatorRoot, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                           G_VARIANT_TYPE("(s)"));
  if (!introspected) return core::fail(std::move(introspected).error());
  const gchar* xml = nullptr;
  g_variant_get(introspected->get(), "(&s)", &xml);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, &error);
  if (info == nullptr) return core::fail("the indicator's objects: " + take_error(error));
  // Only the first child node is used; any other exported indicators are ignored.
  const bool one = info->nodes != nullptr && info->nodes[0] != nullptr;
  const std::string menu = one ? std::string(kIndicatorRoot) + "/" + info->nodes[0]->path + "/Menu" : "";
  g_dbus_node_info_unref(info);
  if (!one) return core::fail("the program exports no tray indicator");

  // Parent id 0 is the root, depth -1 asks for the whole tree, and the empty property list asks
  // for every property.
  auto layout = call(bus.get(), menu.c_str(), kMenuInterface, "GetLayout",
                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"));
  if (!layout) return core::fail(std::move(layout).error());
  // Child 1 skips the revision number (u) to reach the (ia{sv}av) root node.
  Variant root(g_variant_get_child_value(layout->get(), 1));
  const std::optional<int> id = find_item(root.get(), label);
  if (!id) return core::fail("the tray menu has no item " + std::string(label));

  // Event takes the item id, the event type, a data variant and a timestamp; the data and the time
  // are both zero here.
  auto clicked = call(bus.get(), menu.c_str(), kMenuInterface, "Event",
                      g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (!clicked) return core::fail(std::move(clicked).error());
  return {};
}

}  // namespace mirelon::test
