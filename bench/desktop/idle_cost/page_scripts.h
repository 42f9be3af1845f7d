#pragma once
// The benchmark's scripts: bodies of async functions run in the stand-in
// page. They work it through its controls as a person would and wait for
// what they expect to see, within generous limits.

#include <string_view>

namespace mirelon::bench {

inline constexpr std::string_view kPageIsReady = R"JS(
return document.body !== null && document.body.dataset.ready === 'true';
)JS";

// window.bench: waiting for what the page shows.
inline constexpr std::string_view kInstallHelpers = R"JS(
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
window.bench = {
  pause,
  async until(what, test, limitMs = 60000) {
    const end = performance.now() + limitMs;
    for (;;) {
      const value = test();
      if (value) return value;
      if (performance.now() > end) throw new Error(`the page did not show ${what} within ${limitMs} ms`);
      await pause(50);
    }
  },
  text: (id) => document.getElementById(id).textContent,
  position: () => Number(document.getElementById('position').value),
  playing: () => document.body.classList.contains('is-playing'),
};
return true;
)JS";

// Chooses the output device and loads the first song.
inline constexpr std::string_view kChooseDeviceAndLoad = R"JS(
const { deviceId } = JSON.parse(argsText);
const select = document.getElementById('device');
await bench.until('the device list', () => !select.disabled && [...select.options].some((o) => o.value === deviceId));
select.value = deviceId;
select.dispatchEvent(new Event('change'));
const info = document.getElementById('device-info');
await bench.until(`${deviceId} chosen`, () => info.title === deviceId);
const first = document.querySelector('#song-list .song');
first.click();
await bench.until('the first song loaded',
  () => first.classList.contains('active') && bench.text('load-text').startsWith('Ready'));
return { device: info.title, title: bench.text('song-title'), duration: bench.text('duration-text') };
)JS";

inline constexpr std::string_view kPlay = R"JS(
if (!bench.playing()) document.getElementById('play-pause').click();
await bench.until('the song playing', () => bench.playing());
const from = bench.position();
await bench.until('the position moving', () => bench.position() > from);
return { position: bench.position() };
)JS";

inline constexpr std::string_view kStop = R"JS(
document.getElementById('stop').click();
await bench.until('the song stopped', () => !bench.playing());
return { position: bench.position() };
)JS";

// Back near the start, as a person drags the position slider.
inline constexpr std::string_view kRewind = R"JS(
const slider = document.getElementById('position');
slider.value = '0.5';
slider.dispatchEvent(new Event('change'));
return bench.position();
)JS";

// Whether the page's bridge answers a call.
inline constexpr std::string_view kAnswersCall = R"JS(
const native = window.__MIRELON__;
if (native === undefined) return false;
await native.invoke('native_audio_supported');
return true;
)JS";

}  // namespace mirelon::bench
