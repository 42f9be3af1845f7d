// Play, pause, stop and the play position. The engine's position events
// are the truth; the page asks the computer to stay awake while it plays.

import { act, call, listen } from './bridge.js';
import { formatTime } from './format.js';
import { notify, on, session } from './session.js';

const playPause = document.getElementById('play-pause');
const stopButton = document.getElementById('stop');
const slider = document.getElementById('position');
const positionText = document.getElementById('position-text');
const durationText = document.getElementById('duration-text');

// Seconds over the start of playback, so a resumed song does not click.
const kResumeFadeSec = 0.02;

let dragging = false;
let awake = false;

async function keepAwake(enabled) {
  if (awake === enabled) return;
  awake = enabled;
  try {
    await call('desktop_set_keep_awake', { enabled });
  } catch {
    awake = !enabled;
  }
}

function setPlaying(playing) {
  if (session.playing === playing) return;
  session.playing = playing;
  playPause.classList.toggle('playing', playing);
  playPause.title = playing ? 'Pause' : 'Play';
  document.body.classList.toggle('is-playing', playing);
  notify('playing');
}

function showPosition(seconds) {
  session.positionSec = seconds;
  positionText.textContent = formatTime(seconds);
  if (!dragging) slider.value = String(seconds);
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
  showPosition(Number.isFinite(event.positionSec) ? event.positionSec : 0);
  if (event.playing !== session.playing) {
    setPlaying(event.playing);
    // The song reached its end, or something else stopped it.
    if (!event.playing) keepAwake(false);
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
