// Keeping the computer and its screen awake while a song plays. Where the
// system refuses (no screen-saver service, no login manager) the song plays
// all the same: that is said once, quietly, for as long as that song plays,
// and later Plays ask again without a word.

import { callQuietly } from './bridge.js';
import { showNote, withdrawNote } from './status.js';

let awake = false;
let refusalSaid = false;
// The refusal's note while the song it speaks of plays, or null.
let refusal = null;
// The latest request's number: an answer to an older one comes from a play
// or a pause that is over.
let requests = 0;

// For a page loaded again, which does not know what the page before asked:
// the request the shell holds is kept or taken when asked again, and
// released when let go.
export function keepAwakeAgain(enabled) {
  awake = !enabled;
  return keepAwake(enabled);
}

export async function keepAwake(enabled) {
  // The refusal's note says the song plays: once it stops, that is no
  // longer true, whatever the system answers now.
  if (!enabled) {
    withdrawNote(refusal);
    refusal = null;
  }
  if (awake === enabled) return;
  awake = enabled;
  const request = ++requests;
  try {
    await callQuietly('desktop_set_keep_awake', { enabled });
  } catch (error) {
    if (request !== requests) return;
    awake = !enabled;
    if (enabled && !refusalSaid) {
      refusalSaid = true;
      refusal = showNote(
        'The song plays, but the computer may dim its screen or sleep: the system refused to keep it awake',
        error.message);
    }
  }
}
