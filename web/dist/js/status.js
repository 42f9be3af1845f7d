// The status line at the foot of the window: the newest error, with the
// command that answered it, until the next one or until dismissed; a plain
// line of what the program is doing otherwise.

const line = document.getElementById('status');
const dot = document.getElementById('status-dot');
const dismiss = document.getElementById('status-dismiss');

let errorCount = 0;
let showingError = false;

export function showError(source, text) {
  errorCount += 1;
  showingError = true;
  line.textContent = `${source}: ${text}`;
  line.title = errorCount > 1 ? `${line.textContent}\n(${errorCount} errors so far; this is the newest)` : line.textContent;
  document.body.dataset.errors = String(errorCount);
  dot.className = 'dot error';
  dismiss.hidden = false;
  console.error(`${source}: ${text}`);
}

// A line of what is going on; it never hides an error that is shown.
export function showInfo(text) {
  if (showingError) return;
  line.textContent = text;
  dot.className = 'dot';
}

dismiss.addEventListener('click', () => {
  showingError = false;
  dismiss.hidden = true;
  line.textContent = 'Ready';
  line.title = '';
  dot.className = 'dot';
});
