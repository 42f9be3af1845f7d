// The mix: per stem level, pan, mute and solo; the master level; a click at
// the song's tempo; a cue channel with one chime. Each song keeps its own
// stem settings, which go with its load.

import { act, call } from './bridge.js';
import { formatDb, formatPan, sliderDb, formatTime } from './format.js';
import { save, saved } from './saved.js';
import { on, session } from './session.js';
import { BEATS_PER_BAR, CUE_RATE, STEMS, cueChime } from './synth.js';

export const CLICK_ID = '__click__';
export const CUES_ID = '__cues__';
const CHIME_ID = 'demo/chime';
// A cue lands on the next bar that is at least this far ahead.
const kCueLeadSec = 0.25;

const COLOURS = { drums: '#f97316', bass: '#a78bfa', chords: '#34d399', lead: '#38bdf8' };

const stripsBox = document.getElementById('strips');
const template = document.getElementById('strip-template');
const clickOn = document.getElementById('click-on');
const clickInfo = document.getElementById('click-info');
const cueButton = document.getElementById('cue');
const cueInfo = document.getElementById('cue-info');

// Sends `send(value)` for the newest value only: while one call is out,
// later values wait and only the last of them goes.
function newestOnly(send) {
  let busy = false;
  let waiting;
  const run = async (value) => {
    busy = true;
    try {
      await send(value);
    } catch {
      // Shown in the status line already.
    } finally {
      busy = false;
    }
    if (waiting !== undefined) {
      const next = waiting;
      waiting = undefined;
      run(next);
    }
  };
  return (value) => {
    if (busy) waiting = value;
    else run(value);
  };
}

// A level slider with its readout; `send(db)` on every move.
function levelControl(input, readout, send) {
  const post = newestOnly(send);
  const show = () => { readout.textContent = formatDb(Number(input.value)); };
  input.addEventListener('input', () => {
    show();
    keepMix();
    post(sliderDb(input.value));
  });
  show();
}

// Per song, per stem: { db, pan, muted, soloed }; a page loaded again
// starts from the settings it saved, which the engine still has.
const settings = new Map(Object.entries(saved('mix')?.stems ?? {})
  .map(([songId, stems]) => [songId, new Map(Object.entries(stems))]));
const KEPT_LEVELS = ['master-level', 'click-level', 'cue-level'];

// Saved on every change.
function keepMix() {
  save('mix', {
    stems: Object.fromEntries([...settings].map(([songId, stems]) => [songId, Object.fromEntries(stems)])),
    levels: Object.fromEntries(KEPT_LEVELS.map((id) => [id, document.getElementById(id).value])),
    click: clickOn.checked,
  });
}

function settingsOf(songId) {
  if (!settings.has(songId)) {
    settings.set(songId, new Map(STEMS.map((s) => [s.id, { db: 0, pan: 0, muted: false, soloed: false }])));
  }
  return settings.get(songId);
}

const strips = new Map();

function buildStrip(stem) {
  const node = template.content.firstElementChild.cloneNode(true);
  const strip = {
    level: node.querySelector('.level'),
    levelText: node.querySelector('.level-text'),
    pan: node.querySelector('.pan'),
    panText: node.querySelector('.pan-text'),
    mute: node.querySelector('.mute'),
    solo: node.querySelector('.solo'),
    meter: node.querySelector('.meter'),
  };
  node.dataset.stem = stem.id;
  node.querySelector('.stem-name').textContent = stem.name;
  node.querySelector('.swatch').style.backgroundColor = COLOURS[stem.id];
  strip.level.setAttribute('aria-label', `${stem.name} level`);
  strip.pan.setAttribute('aria-label', `${stem.name} pan`);

  const current = () => settingsOf(session.shownSongId).get(stem.id);
  const live = () => session.song !== null;
  const postLevel = newestOnly((db) => call('native_set_stem_volume', { stemId: stem.id, db }));
  strip.level.addEventListener('input', () => {
    current().db = Number(strip.level.value);
    keepMix();
    strip.levelText.textContent = formatDb(current().db);
    if (live()) postLevel(sliderDb(strip.level.value));
  });
  const postPan = newestOnly((pan) => call('native_set_stem_pan', { stemId: stem.id, pan }));
  strip.pan.addEventListener('input', () => {
    current().pan = Number(strip.pan.value);
    keepMix();
    strip.panText.textContent = formatPan(current().pan);
    if (live()) postPan(current().pan);
  });
  strip.pan.addEventListener('dblclick', () => {
    strip.pan.value = '0';
    strip.pan.dispatchEvent(new Event('input'));
  });
  strip.mute.addEventListener('click', act(async () => {
    const muted = !current().muted;
    current().muted = muted;
    keepMix();
    showToggles(strip, current());
    if (live()) await call('native_set_stem_mute', { stemId: stem.id, muted });
  }));
  strip.solo.addEventListener('click', act(async () => {
    const soloed = !current().soloed;
    current().soloed = soloed;
    keepMix();
    showToggles(strip, current());
    if (live()) await call('native_set_stem_solo', { stemId: stem.id, soloed });
  }));
  stripsBox.append(node);
  strips.set(stem.id, strip);
}

function showToggles(strip, s) {
  strip.mute.setAttribute('aria-pressed', String(s.muted));
  strip.solo.setAttribute('aria-pressed', String(s.soloed));
}

// Shows a song's stem settings on the strips; changes made there go to it.
export function showSongSettings(songId) {
  session.shownSongId = songId;
  const all = settingsOf(songId);
  for (const [id, strip] of strips) {
    const s = all.get(id);
    strip.level.value = String(s.db);
    strip.levelText.textContent = formatDb(s.db);
    strip.pan.value = String(s.pan);
    strip.panText.textContent = formatPan(s.pan);
    showToggles(strip, s);
  }
}

// The song's stems as native_load_song takes them, with its settings.
export function loadConfigs(song, stems) {
  const all = settingsOf(song.id);
  return stems.map(({ stem, url }) => {
    const s = all.get(stem.id);
    return { stemId: stem.id, url, volumeDb: sliderDb(s.db), pan: s.pan, muted: s.muted };
  });
}

export function stripMeter(stemId) {
  return strips.get(stemId)?.meter;
}

function clickConfig(song) {
  const beat = 60 / song.def.bpm;
  const times = [];
  const levels = [];
  for (let n = 0; n * beat < song.durationSec; n++) {
    times.push(n * beat);
    levels.push(n % BEATS_PER_BAR === 0 ? 0 : 1);
  }
  return {
    times,
    levels,
    voices: [
      { freqHz: 1760, amplitude: 0.8, durationSec: 0.03 },
      { freqHz: 1320, amplitude: 0.5, durationSec: 0.025 },
    ],
    volumeDb: sliderDb(document.getElementById('click-level').value),
  };
}

function listExtra(id) {
  if (!session.extras.includes(id)) session.extras.push(id);
}

async function setClick() {
  const song = session.song;
  if (!song) return;
  await call('native_set_click', { click: clickOn.checked ? clickConfig(song) : null });
  if (clickOn.checked) listExtra(CLICK_ID);
}

async function setCueChannel() {
  await call('native_set_cue_channel', { mix: { volumeDb: sliderDb(document.getElementById('cue-level').value) } });
  listExtra(CUES_ID);
}

// After a load: the settings the load does not carry (solo, click, cues).
export async function applyToSong() {
  const song = session.song;
  for (const [stemId, s] of settingsOf(song.def.id)) {
    if (s.soloed) await call('native_set_stem_solo', { stemId, soloed: true });
  }
  // A song kept by the engine since an earlier load may still have a click.
  if (clickOn.checked || session.extras.includes(CLICK_ID)) await setClick();
  await setCueChannel();
}

// Once per page: the chime that the cue button schedules.
export async function loadChime() {
  await call('native_load_cue_clip', cueChime(), {
    'x-clip-id': encodeURIComponent(CHIME_ID),
    'x-sample-rate': String(CUE_RATE),
  });
}

async function scheduleCue() {
  const song = session.song;
  if (!song) return;
  const bar = (BEATS_PER_BAR * 60) / song.def.bpm;
  const atSec = Math.ceil((session.positionSec + kCueLeadSec) / bar) * bar;
  const scheduled = await call('native_schedule_cue', { clipId: CHIME_ID, atSec });
  cueInfo.textContent = scheduled ? `chime at ${formatTime(atSec)}` : 'not scheduled';
}

export function initMixer() {
  for (const stem of STEMS) buildStrip(stem);
  showSongSettings(session.shownSongId);
  const kept = saved('mix');
  for (const id of KEPT_LEVELS) {
    if (kept?.levels?.[id] !== undefined) document.getElementById(id).value = kept.levels[id];
  }
  clickOn.checked = kept?.click === true;
  levelControl(document.getElementById('master-level'), document.getElementById('master-level-text'),
    (db) => call('native_set_master_volume', { db }));
  levelControl(document.getElementById('click-level'), document.getElementById('click-level-text'),
    (db) => (session.song && clickOn.checked ? call('native_set_stem_volume', { stemId: CLICK_ID, db }) : null));
  levelControl(document.getElementById('cue-level'), document.getElementById('cue-level-text'),
    (db) => (session.song ? call('native_set_stem_volume', { stemId: CUES_ID, db }) : null));
  clickOn.addEventListener('change', keepMix);
  clickOn.addEventListener('change', act(setClick));
  cueButton.addEventListener('click', act(scheduleCue));
}

on('song', () => {
  const song = session.song;
  clickOn.disabled = !song;
  cueButton.disabled = !song;
  clickInfo.textContent = song ? `${song.def.bpm} BPM` : '';
  cueInfo.textContent = 'on the next bar';
});
