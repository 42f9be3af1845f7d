// The two demo songs and the cue chime, made here. Each song is four mono
// stems (drums, bass, chords, lead) of 20 seconds, written from a fixed seed,
// so every run makes the same bytes; the stems travel to the engine as
// 16-bit PCM WAV files and their URLs are never fetched.

export const STEM_RATE = 44100;
export const SONG_SECONDS = 20;
export const BEATS_PER_BAR = 4;

// `peak`: each stem's loudest sample, chosen so that the four sum without
// clipping at unity levels.
export const STEMS = [
  { id: 'drums', name: 'Drums', peak: 0.42 },
  { id: 'bass', name: 'Bass', peak: 0.25 },
  { id: 'chords', name: 'Chords', peak: 0.16 },
  { id: 'lead', name: 'Lead', peak: 0.2 },
];

// Chords as [semitones above the song's root, quality], one per bar.
export const SONGS = [
  {
    id: 'demo-1', title: 'Morning Drive', bpm: 120, key: 'A minor', seed: 0x5eed01,
    root: 45, chords: [[0, 'minor'], [-4, 'major'], [3, 'major'], [-2, 'major']], feel: 'straight',
  },
  {
    id: 'demo-2', title: 'Night Shift', bpm: 92, key: 'D minor', seed: 0x5eed02,
    root: 38, chords: [[0, 'minor'], [5, 'major'], [8, 'major'], [10, 'major']], feel: 'half-time',
  },
];

const URL_BASE = 'https://stems.mirelon-demo.invalid';

export function stemUrl(song, stem) {
  return `${URL_BASE}/${song.id}/${stem.id}.wav?seed=${song.seed.toString(16)}`;
}

// A stem's stable key: its URL up to the query.
export function stableKey(url) {
  const query = url.indexOf('?');
  return query < 0 ? url : url.slice(0, query);
}

// mulberry32: small, fast, and the same everywhere.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const TAU = 2 * Math.PI;
const hz = (note) => 440 * 2 ** ((note - 69) / 12);
const TRIAD = { minor: [0, 3, 7], major: [0, 4, 7] };
const PENTATONIC = [0, 3, 5, 7, 10];

// One cycle of a shape's waveform, `partials` being [harmonic, amplitude]
// pairs; notes read it instead of summing sines at every sample.
const TABLE_SIZE = 4096;
const tables = new WeakMap();

function waveTable(shape) {
  let table = tables.get(shape);
  if (!table) {
    table = new Float32Array(TABLE_SIZE + 1);
    for (let i = 0; i <= TABLE_SIZE; i++) {
      let v = 0;
      for (const [harmonic, amplitude] of shape.partials) v += amplitude * Math.sin((TAU * harmonic * i) / TABLE_SIZE);
      table[i] = v;
    }
    tables.set(shape, table);
  }
  return table;
}

// Adds one note: the envelope rises over `attack`, falls to `sustain` over
// `decay` and ends over `release` after `length` seconds; `vibrato` in
// semitones (about 5.8 % of the pitch per semitone, near enough here).
function addNote(out, rate, start, length, freq, gain, shape) {
  const { attack = 0.005, decay = 0.1, sustain = 0.7, release = 0.05, vibrato = 0 } = shape;
  const table = waveTable(shape);
  const begin = Math.floor(start * rate);
  const first = Math.max(0, begin);
  const last = Math.min(out.length, Math.floor((start + length + release) * rate));
  const attackEnd = attack * rate;
  const decayEnd = (attack + decay) * rate;
  const releaseStart = length * rate;
  const releaseFrames = release * rate;
  const step = (freq * TABLE_SIZE) / rate;
  const depth = 0.0578 * vibrato;
  const wobbleStart = 0.15 * rate;
  const wobbleStep = (TAU * 5.5) / rate;
  let phase = 0;
  for (let i = first; i < last; i++) {
    const n = i - begin;
    let env = sustain;
    if (n < attackEnd) env = n / attackEnd;
    else if (n < decayEnd) env = 1 - ((1 - sustain) * (n - attackEnd)) / (decayEnd - attackEnd);
    if (n > releaseStart) env *= Math.max(0, 1 - (n - releaseStart) / releaseFrames);
    phase += n > wobbleStart ? step * (1 + depth * Math.sin(wobbleStep * n)) : step;
    if (phase >= TABLE_SIZE) phase -= TABLE_SIZE;
    const at = phase | 0;
    out[i] += gain * env * (table[at] + (phase - at) * (table[at + 1] - table[at]));
  }
}

// Drum hits decay exponentially: one multiplication per sample.
const decayPerSample = (rate, seconds) => Math.exp(-1 / (seconds * rate));

function addKick(out, rate, start, gain) {
  const first = Math.floor(start * rate);
  const last = Math.min(out.length, first + Math.floor(0.4 * rate));
  const bodyDecay = decayPerSample(rate, 0.14);
  const sweepDecay = decayPerSample(rate, 0.03);
  let body = gain;
  let sweep = 90;
  let phase = 0;
  for (let i = first; i < last; i++) {
    phase += (TAU * (45 + sweep)) / rate;
    out[i] += body * Math.sin(phase);
    body *= bodyDecay;
    sweep *= sweepDecay;
  }
}

function addSnare(out, rate, start, gain, noise) {
  const first = Math.floor(start * rate);
  const last = Math.min(out.length, first + Math.floor(0.25 * rate));
  const noiseDecay = decayPerSample(rate, 0.06);
  const toneDecay = decayPerSample(rate, 0.04);
  let rattle = 0.7 * gain;
  let tone = 0.5 * gain;
  for (let i = first; i < last; i++) {
    out[i] += rattle * (noise() * 2 - 1) + tone * Math.sin((TAU * 185 * (i - first)) / rate);
    rattle *= noiseDecay;
    tone *= toneDecay;
  }
}

function addHat(out, rate, start, gain, noise) {
  const first = Math.floor(start * rate);
  const last = Math.min(out.length, first + Math.floor(0.08 * rate));
  const decay = decayPerSample(rate, 0.018);
  let level = 0.6 * gain;
  let previous = 0;
  for (let i = first; i < last; i++) {
    const n = noise() * 2 - 1;
    out[i] += level * (n - previous);
    level *= decay;
    previous = n;
  }
}

function drums(song, beat, bars, rate, length) {
  const out = new Float32Array(length);
  const pick = random(song.seed ^ 0xd0);
  const noise = random(song.seed ^ 0x9e);
  for (let bar = 0; bar < bars; bar++) {
    const at = bar * BEATS_PER_BAR * beat;
    const fill = bar % 4 === 3;
    if (song.feel === 'half-time') {
      addKick(out, rate, at, 0.9);
      addKick(out, rate, at + 2.5 * beat, pick() < 0.6 ? 0.7 : 0);
      addSnare(out, rate, at + 2 * beat, 0.8, noise);
    } else {
      addKick(out, rate, at, 0.9);
      addKick(out, rate, at + 2 * beat, 0.85);
      if (pick() < 0.4) addKick(out, rate, at + 3.5 * beat, 0.6);
      addSnare(out, rate, at + beat, 0.75, noise);
      addSnare(out, rate, at + 3 * beat, 0.75, noise);
    }
    for (let eighth = 0; eighth < 2 * BEATS_PER_BAR; eighth++) {
      addHat(out, rate, at + (eighth * beat) / 2, eighth % 2 === 0 ? 0.5 : 0.3 + 0.1 * pick(), noise);
    }
    if (fill) {
      for (let k = 0; k < 4; k++) addSnare(out, rate, at + 3 * beat + (k * beat) / 4, 0.3 + 0.12 * k, noise);
    }
  }
  return out;
}

function bass(song, beat, bars, rate, length) {
  const out = new Float32Array(length);
  const pick = random(song.seed ^ 0xba);
  const shape = { partials: [[1, 1], [2, 0.5], [3, 0.3], [4, 0.15], [5, 0.1]], decay: 0.12, sustain: 0.6, release: 0.03 };
  for (let bar = 0; bar < bars; bar++) {
    const [offset] = song.chords[bar % song.chords.length];
    const root = song.root - 12 + offset;
    for (let eighth = 0; eighth < 2 * BEATS_PER_BAR; eighth++) {
      if (eighth % 2 === 1 && pick() < 0.45) continue;
      const note = eighth === 6 && pick() < 0.5 ? root + 7 : root;
      addNote(out, rate, bar * BEATS_PER_BAR * beat + (eighth * beat) / 2, beat * 0.42, hz(note), 0.5, shape);
    }
  }
  return out;
}

function chords(song, beat, bars, rate, length) {
  const out = new Float32Array(length);
  const shape = { partials: [[1, 1], [2, 0.3], [3, 0.15], [4, 0.08]], attack: 0.08, decay: 0.4, sustain: 0.75, release: 0.25 };
  for (let bar = 0; bar < bars; bar++) {
    const [offset, quality] = song.chords[bar % song.chords.length];
    const at = bar * BEATS_PER_BAR * beat;
    for (const interval of TRIAD[quality]) {
      addNote(out, rate, at, BEATS_PER_BAR * beat * 0.92, hz(song.root + 12 + offset + interval), 0.4, shape);
    }
  }
  return out;
}

function lead(song, beat, bars, rate, length) {
  const out = new Float32Array(length);
  const pick = random(song.seed ^ 0x1e);
  const shape = { partials: [[1, 1], [3, 0.3], [5, 0.12]], attack: 0.01, decay: 0.15, sustain: 0.65, release: 0.08, vibrato: 0.25 };
  let degree = 2;
  for (let bar = 1; bar < bars; bar++) {
    for (let b = 0; b < BEATS_PER_BAR; b++) {
      const at = (bar * BEATS_PER_BAR + b) * beat;
      if (pick() < 0.2) continue;
      const halves = pick() < 0.35 ? 2 : 1;
      for (let h = 0; h < halves; h++) {
        degree = Math.min(9, Math.max(0, degree + Math.floor(pick() * 5) - 2));
        const note = song.root + 24 + PENTATONIC[degree % 5] + 12 * Math.floor(degree / 5);
        addNote(out, rate, at + (h * beat) / halves, (beat / halves) * 0.85, hz(note), 0.3, shape);
      }
    }
  }
  return out;
}

const VOICES = { drums, bass, chords, lead };

// Scaled to the stem's peak, with a short fade at the end.
function finish(samples, rate, target) {
  let peak = 0;
  for (let i = 0; i < samples.length; i++) peak = Math.max(peak, Math.abs(samples[i]));
  const scale = peak > 0 ? target / peak : 0;
  const fade = Math.floor(0.5 * rate);
  for (let i = 0; i < samples.length; i++) {
    const tail = samples.length - i;
    samples[i] *= scale * (tail < fade ? tail / fade : 1);
  }
  return samples;
}

const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

function writeText(view, at, text) {
  for (let i = 0; i < text.length; i++) view.setUint8(at + i, text.charCodeAt(i));
}

// A mono 16-bit PCM WAV file.
export function wavFile(samples, rate) {
  const dataBytes = samples.length * 2;
  const buffer = new ArrayBuffer(44 + dataBytes);
  const view = new DataView(buffer);
  writeText(view, 0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  writeText(view, 8, 'WAVE');
  writeText(view, 12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 1, true); // mono
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  writeText(view, 36, 'data');
  view.setUint32(40, dataBytes, true);
  // Samples are little-endian; so are the machines this runs on, which
  // lets a typed array write them (DataView is the slow, portable path).
  const pcm = LITTLE_ENDIAN ? new Int16Array(buffer, 44, samples.length) : null;
  for (let i = 0; i < samples.length; i++) {
    const v = Math.round(Math.max(-1, Math.min(1, samples[i])) * 32767);
    if (pcm) pcm[i] = v;
    else view.setInt16(44 + 2 * i, v, true);
  }
  return buffer;
}

const made = new Map();
const breath = () => new Promise((resolve) => setTimeout(resolve, 0));

async function makeStems(song) {
  const beat = 60 / song.bpm;
  const length = STEM_RATE * SONG_SECONDS;
  const bars = Math.ceil(SONG_SECONDS / (BEATS_PER_BAR * beat));
  const stems = [];
  for (const stem of STEMS) {
    await breath();
    const samples = VOICES[stem.id](song, beat, bars, STEM_RATE, length);
    stems.push({ stem, url: stemUrl(song, stem), wav: wavFile(finish(samples, STEM_RATE, stem.peak), STEM_RATE) });
  }
  return stems;
}

// The song's stems as [{stem, url, wav}], made once per page; the page
// stays responsive between stems.
export function songStems(song) {
  if (!made.has(song.id)) made.set(song.id, makeStems(song));
  return made.get(song.id);
}

export const CUE_RATE = 24000;

// A two-note chime of bell-like partials, as little-endian 32-bit floats.
export function cueChime() {
  const samples = new Float32Array(Math.floor(0.9 * CUE_RATE));
  const bell = [[1, 1], [2.76, 0.35], [5.4, 0.12]];
  for (const [start, note] of [[0, 88], [0.22, 84]]) {
    const first = Math.floor(start * CUE_RATE);
    for (let i = first; i < samples.length; i++) {
      const t = (i - first) / CUE_RATE;
      const env = Math.min(1, t / 0.004) * Math.exp(-t / 0.22);
      for (const [ratio, amplitude] of bell) samples[i] += 0.3 * env * amplitude * Math.sin(TAU * hz(note) * ratio * t);
    }
  }
  const bytes = new ArrayBuffer(samples.length * 4);
  const view = new DataView(bytes);
  samples.forEach((v, i) => view.setFloat32(4 * i, v, true));
  return bytes;
}
