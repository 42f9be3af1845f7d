// How numbers are shown.

export function formatTime(seconds) {
  const s = Math.max(0, Number.isFinite(seconds) ? seconds : 0);
  const minutes = Math.floor(s / 60);
  const rest = s - minutes * 60;
  const whole = Math.floor(rest);
  const tenths = Math.floor((rest - whole) * 10);
  return `${minutes}:${String(whole).padStart(2, '0')}.${tenths}`;
}

// The level sliders reach down to -60 dB, which stands for silence.
export const SILENT_DB = -100;
export const SLIDER_FLOOR_DB = -60;

export function sliderDb(value) {
  const db = Number(value);
  return db <= SLIDER_FLOOR_DB ? SILENT_DB : db;
}

export function formatDb(db) {
  if (db <= SLIDER_FLOOR_DB) return '−∞ dB';
  return `${db > 0 ? '+' : ''}${db.toFixed(1)} dB`;
}

export function formatPan(pan) {
  const p = Math.round(Number(pan) * 100);
  if (p === 0) return 'C';
  return p < 0 ? `L${-p}` : `R${p}`;
}

// In units of 1024, as file managers count.
export function formatBytes(bytes) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = Number(bytes);
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${unit === 0 ? value : value.toFixed(1)} ${units[unit]}`;
}

// A linear amplitude as decibels full scale; silence as -Infinity.
export function amplitudeDb(amplitude) {
  return amplitude > 0 ? 20 * Math.log10(amplitude) : -Infinity;
}
