// The MIDI monitor: while it listens, the input ports and the newest
// note-on and control-change messages from any of them.

import { act, call, openChannel } from './bridge.js';

const toggle = document.getElementById('midi-toggle');
const inputs = document.getElementById('midi-inputs');
const log = document.getElementById('midi-messages');

const kShownMessages = 8;
const NOTE_NAMES = ['C', 'C♯', 'D', 'D♯', 'E', 'F', 'F♯', 'G', 'G♯', 'A', 'A♯', 'B'];

let channel = null;

function describe(data) {
  const [status, first, second] = data;
  const midiChannel = (status & 0x0f) + 1;
  switch (status & 0xf0) {
    case 0x90: {
      const note = `${NOTE_NAMES[first % 12]}${Math.floor(first / 12) - 1}`;
      return second === 0
        ? `Note off ${note} · ch ${midiChannel}`
        : `Note ${note} · velocity ${second} · ch ${midiChannel}`;
    }
    case 0xb0:
      return `Control ${first} = ${second} · ch ${midiChannel}`;
    default:
      return data.map((byte) => byte.toString(16).padStart(2, '0')).join(' ');
  }
}

function onRecord(record) {
  if (record.type === 'inputs') {
    inputs.textContent = record.names.length === 0 ? 'No MIDI inputs' : record.names.join(' · ');
  } else if (record.type === 'message') {
    const item = document.createElement('li');
    const what = document.createElement('span');
    const from = document.createElement('span');
    what.textContent = describe(record.data);
    from.textContent = record.input;
    from.className = 'muted';
    item.append(what, from);
    log.prepend(item);
    while (log.children.length > kShownMessages) log.lastElementChild.remove();
  }
}

async function start() {
  const opened = openChannel(onRecord);
  // The list of inputs may come before the call's answer.
  inputs.textContent = 'Looking for MIDI inputs…';
  try {
    await call('desktop_midi_start', { onEvent: opened });
  } catch (error) {
    opened.close();
    inputs.textContent = 'Not listening';
    throw error;
  }
  channel = opened;
  toggle.textContent = 'Stop';
}

async function stop() {
  await call('desktop_midi_stop');
  channel.close();
  channel = null;
  toggle.textContent = 'Listen';
  inputs.textContent = 'Not listening';
}

export function initMidi() {
  toggle.addEventListener('click', act(async () => {
    toggle.disabled = true;
    try {
      await (channel ? stop() : start());
    } finally {
      toggle.disabled = false;
    }
  }));
}
