#include "engine/output/device_id.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace mirelon::engine::output {
namespace {

TEST(DeviceId, ResolvesTheDevicePartForItsHostOnly) {
  struct Case {
    std::string_view id;
    std::string_view host;
    std::optional<std::string_view> device;
  };
  const Case cases[] = {
      {"pulse:virt1", "pulse", "virt1"},
      {"PuLsE:virt1", "pulse", "virt1"},        // the host part in any letter case
      {"pulse:Virt1", "pulse", "Virt1"},        // the device part as written
      {"pulse:a:b", "pulse", "a:b"},            // only the first colon separates
      {"pulse:", "pulse", ""},                  // an empty device part still reads
      {"null:default", "pulse", std::nullopt},  // another host
      {"pulsex:virt1", "pulse", std::nullopt},
      {"virt1", "pulse", std::nullopt},  // a name, not an id
      {"", "pulse", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device_part_for_host(c.id, c.host), c.device) << c.id << " on " << c.host;
  }
}

TEST(DeviceId, FormattedIdsResolveBack) {
  EXPECT_EQ(format_device_id("pulse", "virt1"), "pulse:virt1");
  for (std::string_view device : {"virt1", "alsa_output.pci-0000_00_1f.3.analog-stereo", "x:y"}) {
    EXPECT_EQ(device_part_for_host(format_device_id("pulse", device), "pulse"), device);
  }
}

}  // namespace
}  // namespace mirelon::engine::output
