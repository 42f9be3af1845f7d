/*
 * Chooses once per process between WebKit's GPU compositing and CPU painting. list_gl_devices
 * reads each EGL device's software and render-node flags, and page_rendering_for turns those flags
 * and LIBGL_ALWAYS_SOFTWARE into a choice. page_rendering caches that choice, and
 * apply_page_rendering writes it into a new view's settings, changing them only for Cpu.
 */
#include "shell/gtk/page_rendering.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace mirelon::shell::gtk {
namespace {

// Devices past this count are not returned by the query and play no part in the choice.
constexpr EGLint kMaxDevices = 16;

// Matches whole space-separated tokens. The loop runs up to and including the size, so the last
// token, with no space after it, is compared too. Example: in "A B", "B" is found at at=2, end=3.
bool has_extension(const char* list, std::string_view name) {
  if (list == nullptr) return false;
  const std::string_view all(list);
  for (std::size_t at = 0; at <= all.size();) {
    const std::size_t end = std::min(all.find(' ', at), all.size());
    if (all.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

// EGL's devices (EGL_EXT_device_enumeration and _query, through libglvnd
// every vendor's); none listed when the client lacks them.
struct ListedDevices {
  bool listed = false;
  std::vector<GlDevice> devices;
};

ListedDevices list_gl_devices() {
  ListedDevices out;
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!has_extension(client, "EGL_EXT_device_enumeration") && !has_extension(client, "EGL_EXT_device_base")) {
    return out;
  }
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (query_devices == nullptr || query_string == nullptr) return out;
  EGLDeviceEXT devices[kMaxDevices];
  EGLint count = 0;
  if (query_devices(kMaxDevices, devices, &count) != EGL_TRUE) return out;
  // Listed even with zero devices; page_rendering_for then finds no GPU and answers Cpu.
  out.listed = true;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = query_string(devices[i], EGL_EXTENSIONS);
    GlDevice device;
    device.software = has_extension(extensions, "EGL_MESA_device_software");
    device.render_node = has_extension(extensions, "EGL_EXT_device_drm_render_node") &&
                         query_string(devices[i], EGL_DRM_RENDER_NODE_FILE_EXT) != nullptr;
    out.devices.push_back(device);
  }
  return out;
}

// An unset, empty or "0" value does not force Cpu; "1" does.
bool forced_software(const char* value) {
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

}  // namespace

PageRendering page_rendering_for(const GlFacts& facts) {
  if (forced_software(facts.libgl_always_software)) return PageRendering::Cpu;
  if (!facts.devices_listed) return PageRendering::Gpu;
  for (const GlDevice& device : facts.devices) {
    if (!device.software && device.render_node) return PageRendering::Gpu;
  }
  return PageRendering::Cpu;
}

PageRendering page_rendering() {
  // Built on the first call only. The environment is read then, so later changes to it are
  // ignored.
  static const PageRendering chosen = [] {
    const ListedDevices listed = list_gl_devices();
    return page_rendering_for(GlFacts{listed.listed, listed.devices, std::getenv("LIBGL_ALWAYS_SOFTWARE")});
  }();
  return chosen;
}

void apply_page_rendering(WebKitSettings* settings) {
  if (page_rendering() == PageRendering::Cpu) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace mirelon::shell::gtk
