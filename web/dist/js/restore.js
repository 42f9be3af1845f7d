// A page loaded again after its process ended: the song and transport it
// saved are shown before the page first waits, so it never says "no song"
// while one plays; then the engine confirms the song (its waveform) and its
// events tell whether it plays. The page saves them whenever they change.

import { callQuietly } from './bridge.js';
import { save, saved } from './saved.js';
import { on, session } from './session.js';
import { forgetSong, showKeptSong } from './songs.js';
import { resumeTransport } from './transport.js';
import { showWaveform } from './waveform.js';

function keep() {
  const song = session.song;
  save('transport', song === null ? null : {
    song: {
      index: song.index,
      id: song.def.id,
      durationSec: song.durationSec,
      generation: song.generation,
      extras: session.extras,
    },
    playing: session.playing,
    positionSec: session.positionSec,
  });
}

// Before the page's first wait: the saved song and transport, if any.
export function showKept() {
  const kept = saved('transport');
  if (kept?.song && showKeptSong(kept.song)) resumeTransport(kept);
  for (const notice of ['song', 'playing', 'position']) on(notice, keep);
}

// Whether the engine still has the shown song: its waveform when it has,
// and no song shown when it has not.
export async function confirmKept() {
  const song = session.song;
  if (song === null) return;
  try {
    await callQuietly('native_get_mipmap', { songId: song.def.id });
  } catch {
    if (session.song === song) forgetSong();
    return;
  }
  if (session.song === song) await showWaveform(song.def.id);
}
