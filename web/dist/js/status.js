// The status line at the foot of the window: the newest error, with the
// command that answered it, until the next one or until dismissed; a quiet
// note of something that stops nothing (the output moved, the computer may
// sleep), with the system's own words beside it, until the next line or
// until what it says no longer holds; a plain line of what the program is
// doing otherwise. A lasting condition (it plays silently) is said after
// every plain line. The system's words are shown whole where there is room
// (under the line when not beside it), and are the detail's tooltip too.

const line = document.getElementById('status');
const detail = document.getElementById('status-detail');
const dot = document.getElementById('status-dot');
const dismiss = document.getElementById('status-dismiss');

let errorCount = 0;
let noteCount = 0;
let showingError = false;
// The plain line the status rests on.
let resting = line.textContent;
// { text, detail }: a condition that holds from now on, or null.
let lasting = null;
// { text, aside }: a note that came while an error was shown, or null.
let waiting = null;
// The note on the line now, or null.
let noteShown = null;

function show(text, { kind = '', aside = '' } = {}) {
  line.textContent = text;
  detail.textContent = aside;
  detail.title = aside;
  line.title = aside ? `${text}\n${aside}` : text;
  dot.className = kind ? `dot ${kind}` : 'dot';
}

function showNoteNow(note) {
  noteShown = note;
  show(note.text, { kind: 'note', aside: note.aside });
}

function showResting() {
  noteShown = null;
  if (lasting) {
    show(`${resting} · ${lasting.text}`, { kind: 'note', aside: lasting.detail });
  } else {
    show(resting);
  }
}

export function showError(source, text) {
  errorCount += 1;
  showingError = true;
  noteShown = null;
  show(`${source}: ${text}`, { kind: 'error' });
  if (errorCount > 1) line.title = `${line.textContent}\n(${errorCount} errors so far; this is the newest)`;
  document.body.dataset.errors = String(errorCount);
  dismiss.hidden = false;
  console.error(`${source}: ${text}`);
}

// A line of what is going on; it never hides an error that is shown.
export function showInfo(text) {
  resting = text;
  if (!showingError) showResting();
}

// Something the musician should know that stops nothing: said quietly,
// never over an error (then once the error is dismissed). `aside`: the
// system's own words. Answers the note, for withdrawNote.
export function showNote(text, aside = '') {
  const note = { text, aside };
  noteCount += 1;
  document.body.dataset.notes = String(noteCount);
  console.info(aside ? `${text} (${aside})` : text);
  if (showingError) {
    waiting = note;
  } else {
    showNoteNow(note);
  }
  return note;
}

// What `note` said no longer holds: on the line, it gives way to the plain
// line; waiting behind an error, it is not shown after it. An error on the
// line stays, and so does any other note. No note (null): nothing changes.
export function withdrawNote(note) {
  if (note === null) return;
  if (waiting === note) waiting = null;
  if (noteShown === note) showResting();
}

// A condition that holds from now on, said after every plain line.
export function showLasting(text, aside = '') {
  lasting = { text, detail: aside };
  console.info(aside ? `${text} (${aside})` : text);
  if (!showingError) showResting();
}

dismiss.addEventListener('click', () => {
  showingError = false;
  dismiss.hidden = true;
  if (waiting) {
    showNoteNow(waiting);
    waiting = null;
  } else {
    resting = 'Ready';
    showResting();
  }
});
