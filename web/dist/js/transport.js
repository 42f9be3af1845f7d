// Play, pause, stop and the play position; the page asks the computer to
// stay awake while it plays. Whether the song plays is the page's own
// choice, confirmed by the engine's position events: events sent before the
// engine took a play, pause or stop still say the old state, so they move
// nothing. Only a stop the page did not ask for is taken from the engine,
// once it has confirmed that it plays. The engine plays silence past the
// song's last frame; the page stops there.

import { act, call, listen } from './bridge.js';
import { formatTime } from './format.js';
import { keepAwake, keepAwakeAgain } from './keep_awake.js';
import { paint } from './paint.js';
import { notify, on, session } from './session.js';

const playPause = document.getElementById('play-pause');
const stopButton = document.getElementById('stop');
const slider = document.getElementById('position');
const positionText = document.getElementById('position-text');
const durationText = document.getElementById('duration-text');

// Seconds over the start of playback, so a resumed song does not click.
const kResumeFadeSec = 0.02;
// How long a page loaded again waits for the engine's word that it plays.
const kLearnMs = 2000;

let dragging = false;
// The engine has sent an event in the state the page last chose.
let confirmed = true;
// The stop at the song's end is on its way.
let ending = false;
// The page was loaded again with a saved transport, and the engine has not
// yet said whether it plays.
let learning = false;

function setPlaying(playing) {
  confirmed = false;
  ending = false;
  learning = false;
  if (session.playing === playing) return;
  session.playing = playing;
  playPause.classList.toggle('playing', playing);
  playPause.title = playing ? 'Pause' : 'Play';
  document.body.classList.toggle('is-playing', playing);
  notify('playing');
}

let shownText = positionText.textContent;
let shownValue = slider.value;

// The clock and the slider change at the next frame (paint.js), each only
// when what it shows changed.
function showPosition(seconds) {
  session.positionSec = seconds;
  const text = formatTime(seconds);
  if (text !== shownText) {
    shownText = text;
    paint(positionText, () => { positionText.textContent = text; });
  }
  const value = String(seconds);
  if (value !== shownValue) {
    shownValue = value;
    paint(slider, () => { if (!dragging) slider.value = value; });
  }
  notify('position');
}

export async function play() {
  if (!session.song || session.playing) return;
  const from = session.positionSec >= session.song.durationSec ? 0 : session.positionSec;
  await call('native_play', { offsetSec: from, fadeInSec: kResumeFadeSec });
  setPlaying(true);
  await keepAwake(true);
}

export async function pause() {
  if (!session.song) return;
  await call('native_pause');
  setPlaying(false);
  await keepAwake(false);
}

export async function stop() {
  if (!session.song) return;
  await call('native_stop');
  setPlaying(false);
  showPosition(0);
  await keepAwake(false);
}

export function togglePlay() {
  return session.playing ? pause() : play();
}

export async function seek(seconds) {
  if (!session.song) return;
  const to = Math.min(Math.max(0, seconds), session.song.durationSec);
  showPosition(to);
  await call('native_seek', { seconds: to });
}

// After the window loaded the page again: the transport as the page saved
// it, until the engine says otherwise. A playing engine tells where it is
// several times a second and a paused one says nothing, so a page that
// hears nothing for a while takes the song as paused; the engine's first
// word, whenever it comes, is taken as it is.
export function resumeTransport(kept) {
  setPlaying(kept.playing);
  showPosition(kept.positionSec);
  learning = true;
  setTimeout(() => {
    if (!learning || !session.playing) return;
    setPlaying(false);
    learning = true;
    // Whatever the page before asked for, nothing keeps the computer awake now.
    keepAwakeAgain(false);
  }, kLearnMs);
}

// Before another song is installed: the current one stops.
export async function leaveSong() {
  if (session.playing) await stop();
}

on('song', () => {
  const song = session.song;
  const ready = song !== null;
  playPause.disabled = !ready;
  stopButton.disabled = !ready;
  slider.disabled = !ready;
  slider.max = String(ready ? song.durationSec : 0);
  durationText.textContent = formatTime(ready ? song.durationSec : 0);
  showPosition(0);
});

listen('native-audio:position', (event) => {
  if (!session.song) return;
  const at = Number.isFinite(event.positionSec) ? event.positionSec : 0;
  if (learning) {
    if (event.playing !== session.playing) setPlaying(event.playing);
    learning = false;
    keepAwakeAgain(event.playing);
  }
  if (event.playing === session.playing) {
    confirmed = true;
    showPosition(at);
    if (session.playing && at >= session.song.durationSec && !ending) {
      ending = true;
      act(stop)();
    }
  } else if (session.playing && confirmed) {
    setPlaying(false);
    showPosition(at);
    keepAwake(false);
  }
});

playPause.addEventListener('click', act(togglePlay));
stopButton.addEventListener('click', act(stop));
slider.addEventListener('input', () => {
  dragging = true;
  positionText.textContent = formatTime(Number(slider.value));
});
slider.addEventListener('change', act(async () => {
  dragging = false;
  await seek(Number(slider.value));
}));
