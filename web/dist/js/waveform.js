// The song's waveform from the engine's mipmap, with the play position over
// it; a click on it moves the position there.

import { act, call } from './bridge.js';
import { paint } from './paint.js';
import { on, session } from './session.js';
import { seek } from './transport.js';

const box = document.getElementById('wave');
const canvas = document.getElementById('wave-canvas');
const played = document.getElementById('wave-played');
const cursor = document.getElementById('wave-cursor');
const empty = document.getElementById('wave-empty');

// The mipmap: little-endian, a u32 bucket count, a u32 zero, a u64 frame
// count, then per bucket of frames the lowest and the highest value of the
// song's mono mix as 32-bit floats.
const kHeaderBytes = 16;

function parseMipmap(bytes) {
  const view = new DataView(bytes);
  if (bytes.byteLength < kHeaderBytes) throw new Error(`a waveform of ${bytes.byteLength} bytes is too short`);
  const buckets = view.getUint32(0, true);
  if (bytes.byteLength < kHeaderBytes + 8 * buckets) throw new Error('the waveform ends before its last bucket');
  const lows = new Float32Array(buckets);
  const highs = new Float32Array(buckets);
  for (let b = 0; b < buckets; b++) {
    lows[b] = view.getFloat32(kHeaderBytes + 8 * b, true);
    highs[b] = view.getFloat32(kHeaderBytes + 8 * b + 4, true);
  }
  return { buckets, lows, highs };
}

let mipmap = null;

function draw() {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(box.clientWidth * ratio));
  const height = Math.max(1, Math.round(box.clientHeight * ratio));
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  context.clearRect(0, 0, width, height);
  empty.hidden = mipmap !== null || session.song !== null;
  if (!mipmap || mipmap.buckets === 0) return;
  let loudest = 0;
  for (let b = 0; b < mipmap.buckets; b++) {
    loudest = Math.max(loudest, -mipmap.lows[b], mipmap.highs[b]);
  }
  const scale = loudest > 0 ? (height * 0.46) / loudest : 0;
  const middle = height / 2;
  const gradient = context.createLinearGradient(0, 0, 0, height);
  gradient.addColorStop(0, '#7dd3fc');
  gradient.addColorStop(0.5, '#38bdf8');
  gradient.addColorStop(1, '#7dd3fc');
  context.fillStyle = gradient;
  for (let x = 0; x < width; x++) {
    const first = Math.floor((x * mipmap.buckets) / width);
    const last = Math.max(first + 1, Math.floor(((x + 1) * mipmap.buckets) / width));
    let low = 0;
    let high = 0;
    for (let b = first; b < last && b < mipmap.buckets; b++) {
      low = Math.min(low, mipmap.lows[b]);
      high = Math.max(high, mipmap.highs[b]);
    }
    const top = middle - high * scale;
    context.fillRect(x, top, 1, Math.max(1, middle - low * scale - top));
  }
}

// The box's width as last laid out, so that a new position reads no layout.
let boxWidth = 0;
let shownX = null;

// The played part and the cursor, moved at the next frame (paint.js) when
// the position moved them by a device pixel or more.
function showPosition() {
  const song = session.song;
  const fraction = song && song.durationSec > 0 ? Math.min(1, session.positionSec / song.durationSec) : 0;
  const ratio = window.devicePixelRatio || 1;
  const x = Math.round(fraction * boxWidth * ratio) / ratio;
  if (x === shownX) return;
  shownX = x;
  paint(played, () => {
    played.style.width = `${x}px`;
    cursor.style.transform = `translateX(${x}px)`;
  });
}

// The installed song's waveform.
export async function showWaveform(songId) {
  mipmap = null;
  draw();
  const bytes = await call('native_get_mipmap', { songId });
  if (session.song?.def.id !== songId) return;
  mipmap = parseMipmap(bytes);
  draw();
  showPosition();
}

on('song', () => {
  if (!session.song) {
    mipmap = null;
    draw();
  }
  showPosition();
});
on('position', showPosition);
new ResizeObserver(() => {
  boxWidth = box.clientWidth;
  shownX = null;
  draw();
  showPosition();
}).observe(box);

box.addEventListener('click', act(async (event) => {
  const song = session.song;
  if (!song) return;
  const bounds = box.getBoundingClientRect();
  await seek(((event.clientX - bounds.left) / bounds.width) * song.durationSec);
}));
