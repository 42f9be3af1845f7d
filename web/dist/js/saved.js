// What the page keeps in the window's session storage, so that a page
// loaded again after its process ended shows at once what the engine is
// doing; the engine's answers and events then confirm or correct it. The
// storage lives as long as the window: a new start of the program begins
// with none. Without storage (refused), the page starts as a first page.

const KEY = 'mirelon.stand-in';

function storage() {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

function read() {
  try {
    const value = JSON.parse(storage()?.getItem(KEY) ?? 'null');
    return value !== null && typeof value === 'object' ? value : {};
  } catch {
    return {};
  }
}

const kept = read();

// A part as the page saved it, or undefined.
export function saved(part) {
  return kept[part];
}

export function save(part, value) {
  kept[part] = value;
  try {
    storage()?.setItem(KEY, JSON.stringify(kept));
  } catch {
    // Full or refused: the page keeps working, and a reload starts afresh.
  }
}
