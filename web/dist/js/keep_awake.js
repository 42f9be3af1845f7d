// Keeping the computer and its screen awake while a song plays. Where the
// system refuses (no screen-saver service, no login manager) the song plays
// all the same: that is said once, quietly, and later Plays ask again
// without a word.

import { callQuietly } from './bridge.js';
import { showNote } from './status.js';

let awake = false;
let refusalSaid = false;

// For a page loaded again, which does not know what the page before asked:
// the request the shell holds is kept or taken when asked again, and
// released when let go.
export function keepAwakeAgain(enabled) {
  awake = !enabled;
  return keepAwake(enabled);
}

export async function keepAwake(enabled) {
  if (awake === enabled) return;
  awake = enabled;
  try {
    await callQuietly('desktop_set_keep_awake', { enabled });
  } catch (error) {
    awake = !enabled;
    if (enabled && !refusalSaid) {
      refusalSaid = true;
      showNote('The song plays, but the computer may dim its screen or sleep: the system refused to keep it awake',
        error.message);
    }
  }
}
