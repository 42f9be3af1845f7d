// The stem cache on disk: its size, and clearing it.

import { act, call } from './bridge.js';
import { formatBytes } from './format.js';

const text = document.getElementById('cache-text');
const refresh = document.getElementById('cache-refresh');
const clear = document.getElementById('cache-clear');

export async function showCache() {
  const stats = await call('native_cache_stats');
  const files = stats.files === 1 ? '1 file' : `${stats.files} files`;
  text.textContent = `${files} · ${formatBytes(stats.bytes)} of ${formatBytes(stats.capBytes)}`;
}

async function clearCache() {
  clear.disabled = true;
  try {
    const freed = await call('native_cache_clear');
    await showCache();
    text.textContent += ` · freed ${formatBytes(freed)}`;
  } finally {
    clear.disabled = false;
  }
}

export function initCache() {
  refresh.addEventListener('click', act(showCache));
  clear.addEventListener('click', act(clearCache));
  return showCache();
}
