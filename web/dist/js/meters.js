// Level meters: the engine's meter snapshots over a channel (one bar per
// voice: RMS filled, peak as a line) and the output's peaks, both only while
// the song plays and the page is shown. Stopped or paused, the channel is
// closed and every meter shows silence: the engine sends nothing and the
// page repaints nothing. A bar or readout is written only when what it shows
// changes, at the next animation frame (paint.js).

import { call, openChannel } from './bridge.js';
import { amplitudeDb } from './format.js';
import { CLICK_ID, CUES_ID, stripMeter } from './mixer.js';
import { paint } from './paint.js';
import { on, session } from './session.js';
import { STEMS } from './synth.js';

const kFloorDb = -60;
// How long a readout holds its highest peak, so that it can be read.
const kHoldMs = 800;
// The output's peaks are asked for with every third meter frame (ten times a
// second), so that they are drawn in the voices' frames and need no timer.
const kFramesPerOutputPoll = 3;

const extraMeters = {
  [CLICK_ID]: document.getElementById('click-meter'),
  [CUES_ID]: document.getElementById('cue-meter'),
};
const outLeft = document.getElementById('out-left');
const outRight = document.getElementById('out-right');
const outText = document.getElementById('out-text');

const fraction = (amplitude) => Math.max(0, Math.min(1, (amplitudeDb(amplitude) - kFloorDb) / -kFloorDb));

// A peak readout in decibels that holds its highest value for a moment.
class Readout {
  constructor(element) {
    this.element = element;
    this.held = 0;
    this.heldAt = -Infinity;
    this.text = element.textContent;
    this.hot = element.classList.contains('hot');
  }

  show(peak, now) {
    if (peak < this.held && now - this.heldAt <= kHoldMs) return;
    this.held = peak;
    this.heldAt = now;
    const db = amplitudeDb(peak);
    this.write(db > kFloorDb ? `${Math.round(db)} dB` : '—', db > -1);
  }

  // Silence at once, past any hold.
  clear() {
    this.held = 0;
    this.heldAt = -Infinity;
    this.write('—', false);
  }

  write(text, hot) {
    if (text === this.text && hot === this.hot) return;
    this.text = text;
    this.hot = hot;
    paint(this, () => {
      this.element.textContent = text;
      this.element.classList.toggle('hot', hot);
    });
  }
}

// A bar's position in half percents: finer than a bar's pixels, and a level
// that moves less than that leaves the bar as it is.
const percentOf = (amplitude) => Math.round(200 * fraction(amplitude)) / 2;

// A bar: RMS filled, peak as a line, and its readout if it has one.
class Meter {
  constructor(element, readout) {
    this.rms = element.querySelector('.meter-rms');
    this.peak = element.querySelector('.meter-peak');
    this.readout = readout;
    this.filled = null;
    this.at = null;
  }

  show(rms, peak, now) {
    this.draw(percentOf(rms), percentOf(peak));
    this.readout?.show(peak, now);
  }

  clear() {
    this.draw(0, 0);
    this.readout?.clear();
  }

  // The RMS and the peak line as clips of boxes as wide as the bar: a clip
  // repaints the bar and lays nothing out.
  draw(filled, at) {
    if (filled === this.filled && at === this.at) return;
    this.filled = filled;
    this.at = at;
    paint(this, () => {
      this.rms.style.clipPath = `inset(0 ${100 - filled}% 0 0)`;
      this.peak.style.clipPath = `inset(0 calc(${100 - at}% - 2px) 0 ${at}%)`;
      // Silence shows an empty bar, not a peak line at its left edge.
      this.peak.classList.toggle('lit', at > 0);
    });
  }
}

const meterOf = (element) => new Meter(element, new Readout(element.parentElement.querySelector('.meter-text')));
let stemMeters = [];
let extras = {};
let output = null;

// The open channel while meters flow.
let channel = null;

let framesToPoll = 0;
let asking = false;

function onFrame(message, now) {
  const frame = Array.isArray(message) ? message : [];
  const voices = frame.length / 4;
  const value = (voice, k) => (voice < voices ? frame[4 * voice + k] : 0);
  const showVoice = (meter, voice) => {
    meter.show(Math.max(value(voice, 0), value(voice, 2)), Math.max(value(voice, 1), value(voice, 3)), now);
  };
  stemMeters.forEach(showVoice);
  for (const [id, meter] of Object.entries(extras)) {
    const at = session.extras.indexOf(id);
    showVoice(meter, at < 0 ? voices : STEMS.length + at);
  }
  framesToPoll -= 1;
  if (framesToPoll <= 0 && !asking) {
    framesToPoll = kFramesPerOutputPoll;
    asking = true;
    pollOutput().catch(() => {}).finally(() => { asking = false; });
  }
}

async function pollOutput() {
  const asked = channel;
  const peaks = await call('native_output_meters');
  // The meters stopped while the answer was on its way.
  if (!asked || channel !== asked) return;
  const now = performance.now();
  const left = peaks.length > 0 ? peaks[0] : 0;
  const right = peaks.length > 1 ? peaks[1] : left;
  output.left.show(left, left, now);
  output.right.show(right, right, now);
  output.readout.show(Math.max(left, right), now);
}

// Silence on every meter: nothing plays.
function clearAll() {
  stemMeters.forEach((meter) => meter.clear());
  Object.values(extras).forEach((meter) => meter.clear());
  output.left.clear();
  output.right.clear();
  output.readout.clear();
}

async function startMeters() {
  const opened = openChannel((message) => {
    // Frames already on their way when the channel was let go.
    if (channel === opened) onFrame(message, performance.now());
  });
  channel = opened;
  try {
    await call('native_start_meters', { onMeters: opened });
  } catch (error) {
    opened.close();
    if (channel === opened) channel = null;
    throw error;
  }
}

async function stopMeters() {
  const closing = channel;
  channel = null;
  clearAll();
  try {
    await call('native_stop_meters');
  } finally {
    closing.close();
  }
}

const metersWanted = () => session.playing && !document.hidden;
let metersSettled = Promise.resolve();

// One start or stop at a time, each toward what is wanted when it runs: a
// quick play, stop and play again ends with one channel open, not two.
function followMeters() {
  const next = metersSettled.then(async () => {
    if (metersWanted() && !channel) await startMeters();
    else if (!metersWanted() && channel) await stopMeters();
  });
  metersSettled = next.catch(() => {});
  // A failed call is in the status line already.
  next.catch(() => {});
}

export function initMeters() {
  stemMeters = STEMS.map((stem) => meterOf(stripMeter(stem.id)));
  extras = Object.fromEntries(Object.entries(extraMeters).map(([id, element]) => [id, meterOf(element)]));
  output = { left: new Meter(outLeft, null), right: new Meter(outRight, null), readout: new Readout(outText) };
  document.addEventListener('visibilitychange', followMeters);
  on('playing', followMeters);
  followMeters();
  return Promise.resolve();
}
