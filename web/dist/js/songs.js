// The two demo songs: choosing one makes its stems, pushes them to the
// engine under their stable keys and loads the song. Every load has a
// generation of its own; a newer load makes an older one's answer moot.

import { act, call, listen } from './bridge.js';
import { formatTime } from './format.js';
import { applyToSong, loadConfigs, showSongSettings } from './mixer.js';
import { showInfo } from './status.js';
import { notify, session } from './session.js';
import { SONGS, songStems, stableKey } from './synth.js';
import { leaveSong } from './transport.js';
import { showWaveform } from './waveform.js';

const list = document.getElementById('song-list');
const loadText = document.getElementById('load-text');
const loadBar = document.getElementById('load-bar');
const title = document.getElementById('song-title');
const meta = document.getElementById('song-meta');

let generation = 0;
const buttons = [];

function showProgress(text, done) {
  loadText.textContent = text;
  loadBar.style.width = `${Math.round(100 * done)}%`;
}

function showList() {
  buttons.forEach((button, index) => {
    button.classList.toggle('active', session.song?.index === index);
    button.classList.toggle('loading', session.loading?.index === index);
    button.setAttribute('aria-pressed', String(session.song?.index === index));
  });
}

const current = () => session.loading?.index ?? session.song?.index;

// Loads SONGS[index]; answers whether it is the installed song afterwards
// (false when it failed or a newer load took over).
export async function loadSong(index) {
  const song = SONGS[index];
  const mine = ++generation;
  const older = session.loading;
  session.loading = { index, generation: mine };
  // A newer load of the same song cancels the older one in the engine; a
  // load of another song would still install itself when it ends.
  if (older && SONGS[older.index].id !== song.id) {
    call('native_cancel_load', { songId: SONGS[older.index].id, generation: older.generation }).catch(() => {});
  }
  const superseded = () => mine !== generation;
  showList();
  title.textContent = song.title;
  meta.textContent = `${song.bpm} BPM · ${song.key}`;
  showProgress('Loading…', 0);
  showSongSettings(song.id);
  try {
    await leaveSong();
    if (session.song) {
      session.song = null;
      notify('song');
    }
    showProgress('Making the demo stems…', 0);
    const stems = await songStems(song);
    if (superseded()) return false;
    showProgress('Handing the stems to the engine…', 0);
    for (const { url, wav } of stems) {
      await call('native_push_stem_bytes', wav, { 'x-stable-key': encodeURIComponent(stableKey(url)) });
    }
    if (superseded()) return false;
    const result = await call('native_load_song', { songId: song.id, generation: mine, stems: loadConfigs(song, stems) });
    if (superseded()) return false;
    session.loading = null;
    session.song = { index, def: song, durationSec: result.durationSec, generation: mine };
    session.extras = [...result.extras];
    notify('song');
    showList();
    showProgress(`Ready · ${formatTime(result.durationSec)}`, 1);
    showInfo(`${song.title} is loaded`);
    await applyToSong();
    await showWaveform(song.id);
    return true;
  } catch (error) {
    if (!superseded()) {
      session.loading = null;
      showList();
      showProgress(`${song.title} did not load`, 0);
    }
    throw error;
  }
}

// After the window loaded the page again: the song the engine has, as the
// page saved it, shown as a finished load shows it. False when the saved
// song is not one of this page's.
export function showKeptSong(kept) {
  const song = SONGS[kept.index];
  if (!song || song.id !== kept.id) return false;
  generation = Math.max(generation, kept.generation);
  session.song = { index: kept.index, def: song, durationSec: kept.durationSec, generation: kept.generation };
  session.extras = [...kept.extras];
  title.textContent = song.title;
  meta.textContent = `${song.bpm} BPM · ${song.key}`;
  showSongSettings(song.id);
  showList();
  showProgress(`Ready · ${formatTime(kept.durationSec)}`, 1);
  notify('song');
  return true;
}

// The engine has no such song after all (the storage outlived it).
export function forgetSong() {
  session.song = null;
  notify('song');
  showList();
  title.textContent = '—';
  meta.textContent = '';
  showProgress('No song loaded', 0);
}

// The next or previous song from the one shown; nothing past either end.
export function step(by) {
  const from = current();
  const to = from === undefined ? 0 : Math.min(SONGS.length - 1, Math.max(0, from + by));
  if (to === from) return Promise.resolve(true);
  return loadSong(to);
}

export function initSongs() {
  SONGS.forEach((song, index) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'song';
    const part = (className, text) => {
      const span = document.createElement('span');
      span.className = className;
      span.textContent = text;
      return span;
    };
    button.append(part('song-number', String(index + 1)), part('song-name', song.title),
      part('song-detail', `${song.bpm} BPM · ${song.key}`));
    // The song that is in place already stays as it is (and keeps playing).
    button.addEventListener('click', act(async () => {
      if (current() !== index) await loadSong(index);
    }));
    list.append(button);
    buttons.push(button);
  });
  document.getElementById('next').addEventListener('click', act(() => step(1)));
  document.getElementById('previous').addEventListener('click', act(() => step(-1)));
  showList();
  // Said here, not in the markup: a page loaded again shows its song in
  // the same task, before anything is drawn.
  showProgress('No song loaded', 0);
}

listen('native-audio:load-progress', (progress) => {
  const loading = session.loading;
  if (!loading || SONGS[loading.index].id !== progress.songId || progress.total === 0) return;
  showProgress(`Preparing stems ${progress.loaded} / ${progress.total}`, progress.loaded / progress.total);
});
