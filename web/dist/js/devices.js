// The output device: the engine's list, the user's choice, and the
// engine's audio errors.

import { act, call, listen } from './bridge.js';
import { showError } from './status.js';

const select = document.getElementById('device');
const refresh = document.getElementById('device-refresh');
const info = document.getElementById('device-info');

let chosen = '';

function describe(device) {
  const rate = device.defaultSampleRate ? ` · ${device.defaultSampleRate / 1000} kHz` : '';
  return `${device.maxChannels} ch${rate}`;
}

export async function listDevices() {
  select.disabled = true;
  try {
    const devices = await call('native_list_output_devices');
    select.replaceChildren(new Option('System default', ''));
    for (const device of devices) {
      select.append(new Option(device.isDefault ? `${device.name} (default)` : device.name, device.id));
    }
    if (![...select.options].some((option) => option.value === chosen)) chosen = '';
    select.value = chosen;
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
    info.textContent = `${device.name} · ${describe(device)}`;
    info.title = device.id;
  } catch (error) {
    select.value = chosen;
    throw error;
  } finally {
    select.disabled = false;
  }
}

export function initDevices() {
  select.addEventListener('change', act(choose));
  refresh.addEventListener('click', act(listDevices));
  listen('native-audio:error', (error) => {
    const stem = error.stemId !== undefined ? ` (stem ${error.stemId})` : '';
    showError(`audio ${error.kind}`, `${error.message}${stem}`);
  });
  return listDevices();
}
