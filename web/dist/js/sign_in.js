// Sign-in through the system browser: the program opens the web address's
// sign-in page and answers the code the browser brings back.

import { act, call } from './bridge.js';

const form = document.getElementById('sign-in');
const origin = document.getElementById('web-origin');
const button = document.getElementById('sign-in-button');
const state = document.getElementById('sign-in-state');
const result = document.getElementById('sign-in-result');

function randomHex(bytes) {
  const values = crypto.getRandomValues(new Uint8Array(bytes));
  return Array.from(values, (b) => b.toString(16).padStart(2, '0')).join('');
}

async function signIn(event) {
  event.preventDefault();
  button.disabled = true;
  state.textContent = 'Waiting for the browser…';
  result.textContent = '';
  result.classList.remove('failed');
  try {
    const code = await call('desktop_login', {
      webOrigin: origin.value.trim(),
      challenge: randomHex(32),
      state: randomHex(16),
    });
    state.textContent = 'Signed in';
    result.textContent = `Code ${code}`;
  } catch (error) {
    state.textContent = '';
    result.textContent = `Not signed in: ${error.message}`;
    result.classList.add('failed');
    throw error;
  } finally {
    button.disabled = false;
  }
}

export function initSignIn() {
  form.addEventListener('submit', act(signIn));
}
