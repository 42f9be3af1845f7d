// What the page knows of the engine's song and transport, and a small
// notice board for the parts that follow them.

export const session = {
  // The installed song: { index, def, durationSec, generation }; null while
  // none is, or while another one loads.
  song: null,
  // The song being loaded: { index, generation }, or null.
  loading: null,
  playing: false,
  positionSec: 0,
  // The song table's voices after the stems, in the engine's order
  // ("__click__", "__cues__"), for the meter snapshot.
  extras: [],
  // The song whose stem settings the mix strips show.
  shownSongId: 'demo-1',
};

const handlers = new Map();

// Notices: "song" (a song was installed or let go), "playing" (the
// transport started or stopped), "position".
export function on(notice, handler) {
  if (!handlers.has(notice)) handlers.set(notice, []);
  handlers.get(notice).push(handler);
}

export function notify(notice) {
  for (const handler of handlers.get(notice) ?? []) handler(session);
}
