// Uploads a chosen file to an address of the storage service: begun, sent
// in chunks of 1 MB with its progress, then finished; or aborted.

import { act, call } from './bridge.js';
import { formatBytes } from './format.js';

const kChunkBytes = 1024 * 1024;
// Chunks the upload may hold before the page waits for it to send them.
const kMostQueued = 4;
const kQueuePollMs = 100;

const form = document.getElementById('upload');
const url = document.getElementById('upload-url');
const file = document.getElementById('upload-file');
const start = document.getElementById('upload-start');
const abort = document.getElementById('upload-abort');
const state = document.getElementById('upload-state');
const bar = document.getElementById('upload-bar');
const result = document.getElementById('upload-result');

let current = null;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function showSent(sent, size) {
  bar.style.width = `${size > 0 ? Math.round((100 * Math.min(sent, size)) / size) : 100}%`;
  state.textContent = `${formatBytes(sent)} of ${formatBytes(size)}`;
}

function finishWith(text, failed) {
  result.textContent = text;
  result.classList.toggle('failed', failed);
  if (failed) {
    state.textContent = '';
    bar.style.width = '0%';
  }
  start.disabled = false;
  abort.disabled = true;
  current = null;
}

async function upload(event) {
  event.preventDefault();
  const chosen = file.files[0];
  if (!chosen) {
    finishWith('Choose a file first.', true);
    return;
  }
  start.disabled = true;
  result.textContent = '';
  showSent(0, chosen.size);
  let id;
  try {
    id = await call('desktop_upload_begin', {
      url: url.value.trim(),
      contentType: chosen.type || 'application/octet-stream',
      size: chosen.size,
    });
  } catch (error) {
    finishWith(`Not started: ${error.message}`, true);
    throw error;
  }
  const mine = { id, aborted: false };
  current = mine;
  abort.disabled = false;
  try {
    for (let offset = 0; offset < chosen.size; offset += kChunkBytes) {
      const chunk = await chosen.slice(offset, offset + kChunkBytes).arrayBuffer();
      if (mine.aborted) return;
      await call('desktop_upload_chunk', chunk, { 'x-upload-id': String(id) });
      let progress = await call('desktop_upload_progress', { id });
      while (progress.queued > kMostQueued && !mine.aborted) {
        await pause(kQueuePollMs);
        progress = await call('desktop_upload_progress', { id });
      }
      showSent(progress.sent, chosen.size);
    }
    if (mine.aborted) return;
    abort.disabled = true;
    const status = await call('desktop_upload_finish', { id });
    showSent(chosen.size, chosen.size);
    finishWith(`Finished: the server answered ${status}`, status >= 400);
  } catch (error) {
    if (!mine.aborted) finishWith(`Failed: ${error.message}`, true);
    throw error;
  }
}

async function abortUpload() {
  if (!current) return;
  const { id } = current;
  current.aborted = true;
  finishWith('Aborted', false);
  await call('desktop_upload_abort', { id });
}

export function initUpload() {
  form.addEventListener('submit', act(upload));
  abort.addEventListener('click', act(abortUpload));
}
