#include "tools/command_runner/runner_host.h"

#include "engine/output/fake_host.h"
#include "engine/output/null_host.h"
#include "engine/output/pulse_connection.h"
#include "engine/output/pulse_host.h"

namespace mirelon::tools {

core::Result<std::unique_ptr<engine::output::Host>> open_runner_host(HostKind kind) {
  switch (kind) {
    case HostKind::Pulse: {
      auto host = engine::output::open_pulse_host(engine::output::kPulseTimeout);
      if (!host.ok()) return core::fail("no sound server: " + host.error().text);
      return std::move(host).value();
    }
    case HostKind::Null:
      return engine::output::make_null_host();
    case HostKind::Fake: {
      // Nothing pumps these streams: commands run against a device that
      // opens and never plays, so positions stay where they are.
      engine::output::FakeHost fake;
      fake.set_devices({{.device_id = "a", .name = "Fake speakers"},
                        {.device_id = "b", .name = "Fake headphones"}});
      fake.set_default_device("a");
      return fake.make_host();
    }
  }
  return core::fail("unknown host");
}

}  // namespace mirelon::tools
