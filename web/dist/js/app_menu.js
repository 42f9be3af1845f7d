// The application menu's "about" and "check-updates", shown in a dialog.

import { call } from './bridge.js';

const dialog = document.getElementById('dialog');
const title = document.getElementById('dialog-title');
const body = document.getElementById('dialog-body');

function paragraph(text, className) {
  const p = document.createElement('p');
  p.textContent = text;
  if (className) p.className = className;
  return p;
}

function show(heading, ...paragraphs) {
  title.textContent = heading;
  body.replaceChildren(...paragraphs);
  if (!dialog.open) dialog.showModal();
}

export async function identity() {
  const [name, version] = await Promise.all([call('plugin:app|name'), call('plugin:app|version')]);
  return { name, version };
}

export async function showAbout() {
  const { name, version } = await identity();
  show(`About ${name}`, paragraph(`${name} ${version}`, 'big'),
    paragraph('This window shows a stand-in front end: two demo songs made by the page, played by the audio engine.'));
}

export async function checkForUpdates() {
  show('Check for updates', paragraph('Checking…'));
  try {
    const update = await call('plugin:updater|check');
    if (update === null) {
      show('Check for updates', paragraph('This is the newest version.'));
    } else {
      const lines = [paragraph(`Version ${update.version} is available; this is ${update.currentVersion}.`, 'big')];
      if (update.date) lines.push(paragraph(`Published ${update.date}`, 'muted'));
      if (update.body) lines.push(paragraph(update.body));
      show('Check for updates', ...lines);
    }
  } catch (error) {
    show('Check for updates', paragraph(`The check failed: ${error.message}`, 'failed'));
    throw error;
  }
}
