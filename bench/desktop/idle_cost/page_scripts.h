#pragma once
// The benchmark's own scripts: bodies of async functions run in the stand-in
// page, beside the stand-in driver's (tests/web/driver/page_steps.h), whose
// window.driver helpers they use. They work the page through its controls
// as a person would and wait for what they expect to see, within generous
// limits.

#include <string_view>

namespace mirelon::bench {

inline constexpr std::string_view kPlay = R"JS(
if (!driver.playing()) document.getElementById('play-pause').click();
await driver.until('the song playing', () => driver.playing());
const from = driver.position();
await driver.until('the position moving', () => driver.position() > from);
return { position: driver.position() };
)JS";

inline constexpr std::string_view kStop = R"JS(
document.getElementById('stop').click();
await driver.until('the song stopped', () => !driver.playing());
return { position: driver.position() };
)JS";

// Back near the start, as a person drags the position slider.
inline constexpr std::string_view kRewind = R"JS(
const slider = document.getElementById('position');
slider.value = '0.5';
slider.dispatchEvent(new Event('change'));
return driver.position();
)JS";

// Whether the page's bridge answers a call.
inline constexpr std::string_view kAnswersCall = R"JS(
const native = window.__MIRELON__;
if (native === undefined) return false;
await native.invoke('native_audio_supported');
return true;
)JS";

}  // namespace mirelon::bench
