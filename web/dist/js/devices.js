// The output device: the engine's list, the user's choice, where the sound
// goes, and the engine's audio errors.

import { act, call, listen } from './bridge.js';
import { save, saved } from './saved.js';
import { showError, showLasting, showNote } from './status.js';

const select = document.getElementById('device');
const refresh = document.getElementById('device-refresh');
const info = document.getElementById('device-info');

// The devices of the last list.
let devices = [];
// The user's choice: a device id, or '' for the system default.
let chosen = '';
// The device the engine answered the choice with (the stream's channels and
// rate), or null before any choice and after the output was lost.
let playing = null;
let silenceSaid = false;

// "pulse:virt1" -> "virt1": the host's own name for the device.
const devicePart = (id) => id.slice(id.indexOf(':') + 1);

// The null host's device: the program found no sound server at start.
const isSilent = (device) => device.id.startsWith('null:');

const systemDefault = () => devices.find((device) => device.isDefault) ?? null;

// A device as a person tells it from the others: a name that several
// devices share (every null sink is "Null Output") gets the host's own name
// for the device beside it.
function label(device) {
  const alike = devices.filter((other) => other.name === device.name).length > 1;
  return alike ? `${device.name} · ${devicePart(device.id)}` : device.name;
}

function describe(device) {
  const rate = device.defaultSampleRate ? ` · ${device.defaultSampleRate / 1000} kHz` : '';
  return `${device.maxChannels} ch${rate}`;
}

// The header: where the sound goes; saved for a page loaded again.
function showOutput() {
  save('device', { chosen, playing });
  const silent = devices.length > 0 && devices.every(isSilent);
  info.classList.toggle('silent', silent);
  if (silent) {
    info.textContent = 'Silent · no sound server';
    info.title = 'Mirelon plays to its null output, which nobody hears';
  } else if (playing) {
    // With the system default chosen the engine follows the server's
    // default, which may have moved since the stream began: name the
    // default of the last list, after the arrow that marks a default.
    const byDefault = chosen === '';
    const now = byDefault ? systemDefault() ?? playing : playing;
    info.textContent = `${byDefault ? '→ ' : ''}${label(now)} · ${describe(playing)}`;
    info.title = now.id;
  } else {
    const fallback = systemDefault();
    info.textContent = fallback ? `→ ${label(fallback)}` : '';
    info.title = fallback ? fallback.id : '';
  }
  if (silent && !silenceSaid) {
    silenceSaid = true;
    showLasting('Plays silently: no sound server answered when Mirelon started',
      'it plays to its null output; start PulseAudio or PipeWire, then Mirelon again');
  }
}

export async function listDevices() {
  select.disabled = true;
  try {
    devices = await call('native_list_output_devices');
    select.replaceChildren(new Option('System default', ''));
    for (const device of devices) {
      const option = new Option(device.isDefault ? `${label(device)} (default)` : label(device), device.id);
      option.title = device.id;
      select.append(option);
    }
    if (![...select.options].some((option) => option.value === chosen)) {
      chosen = '';
      playing = null;
    }
    select.value = chosen;
    showOutput();
  } finally {
    select.disabled = false;
  }
}

async function choose() {
  const wanted = select.value;
  select.disabled = true;
  try {
    const device = await call('native_select_output_device', { deviceId: wanted === '' ? null : wanted });
    chosen = wanted;
    playing = device;
    showOutput();
  } catch (error) {
    select.value = chosen;
    throw error;
  } finally {
    select.disabled = false;
  }
}

// The engine has let go of the output (the device or the server removed it)
// and plays on through the system default, forgetting the user's choice: a
// song goes on, so this is said quietly, with the server's words beside it.
async function outputLost(error) {
  const lost = playing ?? systemDefault();
  const lostName = lost ? label(lost) : 'The output';
  chosen = '';
  playing = null;
  await listDevices().catch(() => {});
  const now = systemDefault();
  const where = now ? `the system default, ${label(now)}` : 'the system default';
  showNote(`${lostName} is gone · the sound goes to ${where}`, error.message);
}

export function initDevices() {
  // A page loaded again shows the output the engine still plays on.
  const kept = saved('device');
  if (kept) {
    chosen = kept.chosen;
    playing = kept.playing;
    showOutput();
  }
  select.addEventListener('change', act(choose));
  refresh.addEventListener('click', act(listDevices));
  listen('native-audio:error', (error) => {
    if (error.kind === 'device-lost') {
      act(outputLost)(error);
      return;
    }
    const stem = error.stemId !== undefined ? ` (stem ${error.stemId})` : '';
    showError(`audio ${error.kind}`, `${error.message}${stem}`);
  });
  return listDevices();
}
