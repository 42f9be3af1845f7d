// The page's writes of what changes while a song plays (meters, readouts,
// the clock, the position), made at the next animation frame: each write is
// the newest of its kind, all of them go in one frame, and a frame is asked
// for only when something changed, so a page with nothing new asks for none.
//
// While a song plays, the stage (songs, player and mix), under which all of
// that lies, is laid out on its own: its size is pinned where it was laid
// out, with size and layout containment, so WebKit lays out and repaints
// only what changed under it. Otherwise a new text or slider value lays out
// the whole page and WebKit repaints all of it: 3.5 MB a frame where pages
// are painted on the CPU. (Containing each changing element alone does not
// do: when two of them change in one frame, WebKit lays out the whole page.)

import { on, session } from './session.js';

const stage = document.querySelector('.stage');
const writes = new Map();
let requested = false;

function frame(now) {
  requested = false;
  const due = [...writes.values()];
  writes.clear();
  for (const write of due) write(now);
}

// `write(now)` at the next animation frame, in place of an earlier write of
// `key` not yet made.
export function paint(key, write) {
  writes.set(key, write);
  if (requested) return;
  requested = true;
  requestAnimationFrame(frame);
}

function pinStage() {
  stage.style.height = `${stage.getBoundingClientRect().height}px`;
  stage.classList.add('laid-out-alone');
}

function unpinStage() {
  stage.classList.remove('laid-out-alone');
  stage.style.height = '';
}

function followTransport() {
  if (session.playing) pinStage();
  else unpinStage();
}

on('playing', followTransport);
// A window of another size may lay the stage out at another height.
window.addEventListener('resize', () => {
  if (!session.playing) return;
  unpinStage();
  pinStage();
});
