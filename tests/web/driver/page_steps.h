#pragma once
// The driver's scripts: bodies of async functions run in the page. Each
// reads its values from `argsText` (JSON), works the page through its
// controls as a person would (clicks, choices) and answers what the page
// shows. Waits are bounded by generous limits and never timed otherwise: a
// step waits for what it expects to see, however fast the machine is.

#include <string_view>

namespace mirelon::test {

// window.driver: waiting for what the page shows, and reading it.
inline constexpr std::string_view kInstallHelpers = R"JS(
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
window.driver = {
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
  status: () => document.getElementById('status').textContent,
};
return { violations: document.body.dataset.policyViolations ?? null };
)JS";

inline constexpr std::string_view kChooseDevice = R"JS(
const { deviceId } = JSON.parse(argsText);
const select = document.getElementById('device');
await driver.until('the device list', () => !select.disabled && [...select.options].some((o) => o.value === deviceId));
select.value = deviceId;
select.dispatchEvent(new Event('change'));
const info = document.getElementById('device-info');
await driver.until(`${deviceId} chosen`, () => info.title === deviceId);
return { chosen: info.title, shown: info.textContent };
)JS";

inline constexpr std::string_view kLoadFirstSong = R"JS(
const first = document.querySelector('#song-list .song');
first.click();
await driver.until('the first song loaded',
  () => first.classList.contains('active') && driver.text('load-text').startsWith('Ready'));
return { title: driver.text('song-title'), load: driver.text('load-text'), duration: driver.text('duration-text') };
)JS";

// Plays until the position has moved a second on, and reads the meters and
// the waveform as they are shown then.
inline constexpr std::string_view kPlayAndWatch = R"JS(
const from = driver.position();
document.getElementById('play-pause').click();
await driver.until('the song playing', () => driver.playing());
const reached = await driver.until('the position a second on', () => {
  const at = driver.position();
  return at >= from + 1 ? at : 0;
});
const readouts = () => [...document.querySelectorAll('#strips .meter-text')].map((o) => o.textContent);
await driver.until('a stem meter above silence', () => readouts().some((t) => t !== '—'));
const canvas = document.getElementById('wave-canvas');
const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
let drawn = 0;
for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) drawn += 1;
return {
  from,
  reached,
  shownPosition: driver.text('position-text'),
  stemMeters: readouts(),
  waveform: { width: canvas.width, height: canvas.height, drawn },
};
)JS";

// Pauses, then reads the position twice, a second apart, and what the
// status line says then.
inline constexpr std::string_view kPauseAndWatch = R"JS(
document.getElementById('play-pause').click();
await driver.until('the song paused', () => !driver.playing());
await driver.pause(300);
const first = driver.position();
await driver.pause(1000);
return { first, second: driver.position(), playing: driver.playing(), status: driver.status() };
)JS";

inline constexpr std::string_view kSeeNextSong = R"JS(
const songs = [...document.querySelectorAll('#song-list .song')];
await driver.until('the second song loaded',
  () => songs[1].classList.contains('active') && driver.text('load-text').startsWith('Ready'));
const active = songs.map((b) => b.classList.contains('active'));
return {
  title: driver.text('song-title'),
  load: driver.text('load-text'),
  active,
  violations: Number(document.body.dataset.policyViolations),
  refused: window.policyViolations,
};
)JS";

// Just before the page's process is ended: where the song is, and two
// calls left open for the end to cut off (both answered from a worker,
// after the page has gone).
inline constexpr std::string_view kBeforeTheEnd = R"JS(
const { songId } = JSON.parse(argsText);
window.__MIRELON__.invoke('native_get_mipmap', { songId }).catch(() => {});
window.__MIRELON__.invoke('native_list_output_devices').catch(() => {});
return { position: driver.position(), playing: driver.playing(), title: driver.text('song-title') };
)JS";

// While the page comes back: whether a call answers, and what the page
// shows meanwhile (null before its document has the element).
inline constexpr std::string_view kFirstAnswer = R"JS(
const text = (id) => document.getElementById(id)?.textContent ?? null;
const shown = { load: text('load-text'), title: text('song-title') };
if (!window.__MIRELON__) return { answered: false, ...shown };
try {
  await window.__MIRELON__.invoke('native_audio_supported');
  return { answered: true, ...shown };
} catch (error) {
  return { answered: false, error: String(error), ...shown };
}
)JS";

// The page after it came back: what it shows of the song that went on
// playing, once the position has moved past where it was before the end.
inline constexpr std::string_view kSeeRestored = R"JS(
const { from } = JSON.parse(argsText);
await driver.until('the page ready', () => document.body.dataset.ready === 'true');
await driver.until('the song playing', () => driver.playing());
const reached = await driver.until('the position past where it was', () => {
  const at = driver.position();
  return at >= from + 0.5 ? at : 0;
});
const readouts = () => [...document.querySelectorAll('#strips .meter-text')].map((o) => o.textContent);
await driver.until('a stem meter above silence', () => readouts().some((t) => t !== '—'));
return {
  title: driver.text('song-title'),
  load: driver.text('load-text'),
  active: [...document.querySelectorAll('#song-list .song')].map((b) => b.classList.contains('active')),
  from,
  reached,
  playEnabled: !document.getElementById('play-pause').disabled,
  waveformShown: document.getElementById('wave-empty').hidden,
  device: document.getElementById('device-info').title,
  stemMeters: readouts(),
  status: driver.status(),
  errors: Number(document.body.dataset.errors ?? 0),
};
)JS";

}  // namespace mirelon::test
