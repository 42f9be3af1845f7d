#pragma once
// The driver's scripts about where the sound goes and what the status line
// says of it: devices described alike, an output lost while a song plays,
// no sound server at all, a computer that will not stay awake, and every
// line the status showed on the way. Same rules as page_steps.h.

#include <string_view>

namespace mirelon::test {

// Records every line the status shows from now on, with its dot and its
// aside, in driver.lines.
inline constexpr std::string_view kWatchStatus = R"JS(
const line = document.getElementById('status');
const dot = document.getElementById('status-dot');
const aside = document.getElementById('status-detail');
driver.lines = [];
const record = () => {
  const seen = { text: line.textContent, dot: dot.className, aside: aside.textContent };
  const last = driver.lines[driver.lines.length - 1];
  if (!last || last.text !== seen.text || last.dot !== seen.dot) driver.lines.push(seen);
};
record();
new MutationObserver(record).observe(document.querySelector('footer.status'),
  { childList: true, characterData: true, subtree: true, attributes: true });
return { lines: driver.lines.length };
)JS";

// The labels of the given sinks' entries in the device list.
inline constexpr std::string_view kSeeAlikeDevices = R"JS(
const { sinks } = JSON.parse(argsText);
const select = document.getElementById('device');
const entry = (sink) => [...select.options].find((o) => o.value === `pulse:${sink}`);
await driver.until('both sinks listed', () => !select.disabled && sinks.every(entry));
return { labels: sinks.map((sink) => entry(sink).textContent) };
)JS";

// Plays the loaded song until its position is a second on.
inline constexpr std::string_view kPlayOn = R"JS(
if (!driver.playing()) document.getElementById('play-pause').click();
await driver.until('the song playing', () => driver.playing());
const from = driver.position();
await driver.until('the position a second on', () => driver.position() >= from + 1);
return { from, reached: driver.position() };
)JS";

// After the sink that played was removed: what the status line, the device
// list and the header say, and whether the song goes on.
inline constexpr std::string_view kSeeOutputLost = R"JS(
const { lostId } = JSON.parse(argsText);
const select = document.getElementById('device');
const dot = document.getElementById('status-dot');
await driver.until('the lost output said', () => driver.status().includes(' is gone'));
await driver.until('the list without the lost sink',
  () => !select.disabled && ![...select.options].some((o) => o.value === lostId));
const from = driver.position();
await driver.until('the song playing on', () => driver.position() >= from + 0.5);
return {
  status: driver.status(),
  aside: driver.text('status-detail'),
  dot: dot.className,
  chosen: select.value,
  options: [...select.options].map((o) => o.value),
  header: driver.text('device-info'),
  headerId: document.getElementById('device-info').title,
  playing: driver.playing(),
  errors: Number(document.body.dataset.errors ?? 0),
  lines: driver.lines,
};
)JS";

// Chooses "System default" while a song plays: what the header names then.
inline constexpr std::string_view kChooseSystemDefault = R"JS(
const select = document.getElementById('device');
const info = document.getElementById('device-info');
await driver.until('the device list', () => !select.disabled);
select.value = '';
select.dispatchEvent(new Event('change'));
await driver.until('the system default chosen',
  () => !select.disabled && info.textContent.startsWith('→ ') && info.textContent.includes(' ch'));
return { header: info.textContent, headerId: info.title, playing: driver.playing() };
)JS";

// With no sound server: what the status line, the header and the device
// list say.
inline constexpr std::string_view kSeeSilence = R"JS(
const select = document.getElementById('device');
await driver.until('the device list', () => !select.disabled && select.options.length > 1);
return {
  status: driver.status(),
  aside: driver.text('status-detail'),
  dot: document.getElementById('status-dot').className,
  header: driver.text('device-info'),
  options: [...select.options].map((o) => o.value),
  playing: driver.playing(),
  errors: Number(document.body.dataset.errors ?? 0),
  lines: driver.lines,
};
)JS";

// While the song plays on a computer that refused to stay awake: the note,
// the system's words as shown and as the tooltip has them, and whether the
// words are cut anywhere (a box narrower or lower than its text, or a box
// past the status line or the window).
inline constexpr std::string_view kSeeRefusal = R"JS(
const { width } = JSON.parse(argsText);
const aside = document.getElementById('status-detail');
await driver.until(`a window ${width} wide`, () => window.innerWidth === width);
await driver.until('the refusal said', () => driver.status().includes('refused to keep it awake'));
const footer = document.querySelector('footer.status').getBoundingClientRect();
const box = aside.getBoundingClientRect();
return {
  width: window.innerWidth,
  height: window.innerHeight,
  status: driver.status(),
  aside: aside.textContent,
  asideTitle: aside.title,
  asideCut: aside.scrollWidth > aside.clientWidth || aside.scrollHeight > aside.clientHeight,
  asideShown: aside.getClientRects().length > 0,
  asideInWindow: box.bottom <= Math.min(footer.bottom, window.innerHeight) && box.right <= window.innerWidth,
  asideBox: [box.left, box.top, box.right, box.bottom],
  footerBox: [footer.left, footer.top, footer.right, footer.bottom],
  playing: driver.playing(),
};
)JS";

// Moves the song to a second before its end and lets it play out there:
// what the status line says once the page has stopped at the end.
inline constexpr std::string_view kLetTheSongEnd = R"JS(
const slider = document.getElementById('position');
slider.value = String(Number(slider.max) - 1);
slider.dispatchEvent(new Event('input'));
slider.dispatchEvent(new Event('change'));
await driver.until('the song at its end and stopped', () => !driver.playing());
const aside = document.getElementById('status-detail');
return {
  status: driver.status(),
  aside: aside.textContent,
  asideTitle: aside.title,
  dot: document.getElementById('status-dot').className,
  position: driver.position(),
  playing: driver.playing(),
  errors: Number(document.body.dataset.errors ?? 0),
  lines: driver.lines,
};
)JS";

// Plays the song again, and while it plays the status line gets an error
// and then a note that waits behind it, through the page's own status
// module (the instance the page uses, as a failed command and a moved
// output reach it); then stops the song: what the line says at the stop,
// and after the error is dismissed.
inline constexpr std::string_view kErrorAtStop = R"JS(
const status = await import(new URL('js/status.js', location.href).href);
const dot = document.getElementById('status-dot');
const dismiss = document.getElementById('status-dismiss');
const aside = document.getElementById('status-detail');
document.getElementById('play-pause').click();
await driver.until('the song playing again', () => driver.playing());
status.showError('native_seek', 'the seek failed');
status.showNote('The output moved', 'the server moved the stream');
document.getElementById('stop').click();
await driver.until('the song stopped', () => !driver.playing());
const stopped = { status: driver.status(), dot: dot.className, dismissShown: !dismiss.hidden };
dismiss.click();
return {
  stopped,
  dismissed: { status: driver.status(), aside: aside.textContent, dot: dot.className },
};
)JS";

}  // namespace mirelon::test
