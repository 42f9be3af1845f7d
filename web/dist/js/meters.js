// Level meters: the engine's meter snapshots over a channel while the page
// is shown (one bar per voice: RMS filled, peak as a line), and the output's
// peaks, asked for while the song plays.

import { call, openChannel } from './bridge.js';
import { amplitudeDb } from './format.js';
import { CLICK_ID, CUES_ID, stripMeter } from './mixer.js';
import { on, session } from './session.js';
import { STEMS } from './synth.js';

const kFloorDb = -60;
// How long a readout holds its highest peak, so that it can be read.
const kHoldMs = 800;
const kOutputPollMs = 100;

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
    this.heldAt = 0;
  }

  show(peak, now) {
    if (peak < this.held && now - this.heldAt <= kHoldMs) return;
    this.held = peak;
    this.heldAt = now;
    const db = amplitudeDb(peak);
    this.element.textContent = db > kFloorDb ? `${Math.round(db)} dB` : '—';
    this.element.classList.toggle('hot', db > -1);
  }
}

// A bar: RMS filled, peak as a line, and its readout if it has one.
class Meter {
  constructor(element, readout) {
    this.rms = element.querySelector('.meter-rms');
    this.peak = element.querySelector('.meter-peak');
    this.readout = readout;
  }

  show(rms, peak, now) {
    this.rms.style.clipPath = `inset(0 ${100 - 100 * fraction(rms)}% 0 0)`;
    const at = fraction(peak);
    this.peak.style.left = `${100 * at}%`;
    // Silence shows an empty bar, not a peak line at its left edge.
    this.peak.classList.toggle('lit', at > 0);
    this.readout?.show(peak, now);
  }
}

const meterOf = (element) => new Meter(element, new Readout(element.parentElement.querySelector('.meter-text')));
let stemMeters = [];
let extras = {};
let output = null;

let channel = null;
let frame = null;
let drawing = false;

function draw(now) {
  drawing = false;
  if (!frame) return;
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
}

function onFrame(message) {
  frame = Array.isArray(message) ? message : [];
  if (!drawing) {
    drawing = true;
    requestAnimationFrame(draw);
  }
}

async function startMeters() {
  if (channel) return;
  const opened = openChannel(onFrame);
  channel = opened;
  try {
    await call('native_start_meters', { onMeters: opened });
  } catch {
    opened.close();
    if (channel === opened) channel = null;
  }
}

async function stopMeters() {
  if (!channel) return;
  const closing = channel;
  channel = null;
  try {
    await call('native_stop_meters');
  } finally {
    closing.close();
  }
}

let polling = null;

async function pollOutput() {
  const peaks = await call('native_output_meters');
  // The transport stopped while the answer was on its way.
  if (!polling) return;
  const now = performance.now();
  const left = peaks.length > 0 ? peaks[0] : 0;
  const right = peaks.length > 1 ? peaks[1] : left;
  output.left.show(left, left, now);
  output.right.show(right, right, now);
  output.readout.show(Math.max(left, right), now);
}

function followTransport() {
  const wanted = session.playing && !document.hidden;
  if (wanted && !polling) {
    polling = setInterval(() => pollOutput().catch(() => {}), kOutputPollMs);
  } else if (!wanted && polling) {
    clearInterval(polling);
    polling = null;
    // Silence, past any hold: the output is quiet now.
    const now = performance.now();
    output.left.show(0, 0, now);
    output.right.show(0, 0, now);
    output.readout.show(0, now + kHoldMs + 1);
  }
}

export function initMeters() {
  stemMeters = STEMS.map((stem) => meterOf(stripMeter(stem.id)));
  extras = Object.fromEntries(Object.entries(extraMeters).map(([id, element]) => [id, meterOf(element)]));
  output = { left: new Meter(outLeft, null), right: new Meter(outRight, null), readout: new Readout(outText) };
  document.addEventListener('visibilitychange', () => {
    (document.hidden ? stopMeters() : startMeters()).catch(() => {});
    followTransport();
  });
  on('playing', followTransport);
  if (!document.hidden) return startMeters();
  return Promise.resolve();
}
