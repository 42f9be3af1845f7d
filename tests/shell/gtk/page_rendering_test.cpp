// How pages are drawn for what EGL reports of the machine, as a table.
#include "shell/gtk/page_rendering.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirelon::shell::gtk {
namespace {

// The one device shape that gives Gpu when EGL lists devices and software rendering is not forced.
constexpr GlDevice kGpu{.software = false, .render_node = true};
constexpr GlDevice kLlvmpipe{.software = true, .render_node = false};
// Mesa lists its software device with the render-node extension, naming
// no node.
constexpr GlDevice kDisplayOnly{.software = false, .render_node = false};

// One row: whether EGL listed devices at all, the devices it listed, the LIBGL_ALWAYS_SOFTWARE
// value (nullptr when unset), and the choice expected.
struct Case {
  std::string name;
  bool listed;
  std::vector<GlDevice> devices;
  const char* libgl_always_software;
  PageRendering expected;
};

TEST(PageRendering, GpuCompositingOnlyWhereAGpuRenders) {
  // Read across the rows: a listed GPU with a render node is needed for Gpu. "1" or "true" in
  // LIBGL_ALWAYS_SOFTWARE forces Cpu even when nothing is listed, while "0" or an empty value
  // changes nothing.
  const std::vector<Case> cases = {
      {"a GPU", true, {kGpu}, nullptr, PageRendering::Gpu},
      {"a GPU beside Mesa's software device", true, {kLlvmpipe, kGpu}, nullptr, PageRendering::Gpu},
      {"only the software device (Xvfb, a VM)", true, {kLlvmpipe}, nullptr, PageRendering::Cpu},
      {"no device at all", true, {}, nullptr, PageRendering::Cpu},
      {"a device that names no render node", true, {kDisplayOnly}, nullptr, PageRendering::Cpu},
      {"a GPU, Mesa told to render in software", true, {kGpu}, "1", PageRendering::Cpu},
      {"a GPU, LIBGL_ALWAYS_SOFTWARE=true", true, {kGpu}, "true", PageRendering::Cpu},
      {"a GPU, LIBGL_ALWAYS_SOFTWARE=0", true, {kGpu}, "0", PageRendering::Gpu},
      {"a GPU, LIBGL_ALWAYS_SOFTWARE empty", true, {kGpu}, "", PageRendering::Gpu},
      {"EGL lists no devices: WebKit's default stays", false, {}, nullptr, PageRendering::Gpu},
      {"EGL lists no devices, Mesa told to render in software", false, {}, "1", PageRendering::Cpu},
  };
  for (const Case& c : cases) {
    // The name is streamed into the failure so a failing row can be told apart from the others.
    EXPECT_EQ(page_rendering_for(GlFacts{c.listed, c.devices, c.libgl_always_software}), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace mirelon::shell::gtk
