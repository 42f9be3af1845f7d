#pragma once
// How the web views draw their pages: with GPU compositing where a GPU
// renders, on the CPU where only a software rasteriser would.
//
// WebKitGTK composites a page with OpenGL by default. Where no GPU renders
// (a virtual machine, a display without DRI such as Xvfb) Mesa's llvmpipe
// does it on the CPU: a page that changes 30 times a second (meters while a
// song plays) then costs one to two and a half cores, and WebKit's Skia GPU
// painting has crashed there (swrast). Its CPU path (hardware acceleration
// policy "never": no compositing, each change painted by Skia on the CPU into
// shared memory) costs a small part of that and uses no GL at all. Choosing
// it through WebKitSettings needs no environment variable in the web process.

#include <span>
#include <string_view>

#include <webkit2/webkit2.h>

namespace mirelon::shell::gtk {

enum class PageRendering {
  Gpu,  // WebKit's default: GPU compositing
  Cpu,  // no compositing, painted on the CPU
};

// What EGL tells of one of the machine's devices (EGL_EXT_device_query).
struct GlDevice {
  bool software = false;     // EGL_MESA_device_software: Mesa's llvmpipe/softpipe
  bool render_node = false;  // it names a DRM render node, as a GPU's device does
};

// What the machine offers: its EGL devices, or none when EGL cannot list
// them; and LIBGL_ALWAYS_SOFTWARE as the environment has it (null: unset),
// which makes Mesa render in software whatever the hardware.
struct GlFacts {
  bool devices_listed = false;
  std::span<const GlDevice> devices;
  const char* libgl_always_software = nullptr;
};

// The path for these facts: the GPU's when a device that is not software
// has a render node and Mesa is not told to render in software, or when EGL
// cannot list devices (nothing known: WebKit's own default stays); else the
// CPU's.
PageRendering page_rendering_for(const GlFacts& facts);

// Main thread. The path for this machine, found once per process from EGL's
// device list (a few milliseconds; no driver is loaded). Nothing is printed:
// either path is a normal one.
PageRendering page_rendering();

// Main thread. Sets a new web view's settings to this machine's path.
void apply_page_rendering(WebKitSettings* settings);

}  // namespace mirelon::shell::gtk
