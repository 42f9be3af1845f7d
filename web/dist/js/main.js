// The stand-in front end's start: every part wired to its controls, the
// engine asked what it has, and the menu and media-key events followed.

import { checkForUpdates, identity, showAbout } from './app_menu.js';
import { act, call, hasBridge, listen } from './bridge.js';
import { initCache } from './cache.js';
import { initDevices } from './devices.js';
import { initMeters } from './meters.js';
import { initMidi } from './midi.js';
import { initMixer, loadChime } from './mixer.js';
import { confirmKept, showKept } from './restore.js';
import { session } from './session.js';
import { initSignIn } from './sign_in.js';
import { initSongs, loadSong, step } from './songs.js';
import { showError, showInfo } from './status.js';
import { pause, play, stop } from './transport.js';
import { initUpload } from './upload.js';

// The early script of index.html collects refusals from the first byte on;
// from here on each one is also shown. Without that script (refused itself)
// the count starts at one.
function followPolicy() {
  const early = Array.isArray(window.policyViolations);
  const seen = early ? window.policyViolations : ['script-src inline (the early script did not run)'];
  const count = () => { document.body.dataset.policyViolations = String(seen.length); };
  for (const text of seen) showError('content-security policy', `refused ${text}`);
  count();
  document.addEventListener('securitypolicyviolation', (e) => {
    const text = `${e.effectiveDirective} ${e.blockedURI || 'inline'}`;
    if (!early) seen.push(text);
    showError('content-security policy', `refused ${text}`);
    count();
  });
}

async function playPause() {
  if (session.song) {
    await (session.playing ? pause() : play());
  } else if (!session.loading && (await loadSong(0))) {
    await play();
  }
}

const MEDIA_CONTROL = {
  playpause: playPause,
  next: () => step(1),
  previous: () => step(-1),
  stop,
};

const APP_MENU = {
  about: showAbout,
  'check-updates': checkForUpdates,
};

function followMenus() {
  listen('media-control', (id) => {
    const action = MEDIA_CONTROL[id];
    if (action) act(action)();
  });
  listen('app-menu', (id) => {
    const action = APP_MENU[id];
    if (action) act(action)();
  });
}

async function start() {
  followPolicy();
  initSongs();
  initMixer();
  initMidi();
  initSignIn();
  initUpload();
  showKept();
  if (!hasBridge) {
    showError('page', 'the native side is missing: this page runs inside the Mirelon window');
    return;
  }
  followMenus();
  identity().then(({ name, version }) => {
    document.getElementById('app-name').textContent = name;
    document.getElementById('app-version').textContent = version;
  }).catch(() => {});
  const supported = await call('native_audio_supported');
  if (!supported) {
    showError('native_audio_supported', 'this computer has no native audio');
    return;
  }
  const parts = [initDevices(), initMeters(), initCache(), loadChime(), confirmKept()];
  const started = await Promise.allSettled(parts);
  document.body.dataset.ready = 'true';
  if (started.every((part) => part.status === 'fulfilled')) {
    showInfo(session.song ? `${session.song.def.title} is loaded` : 'Ready · choose a song');
  }
}

act(start)();
