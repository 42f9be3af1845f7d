// The one way to the native side. Every call goes through `call`, so every
// error a command answers reaches the status line, named by its command.

import { showError } from './status.js';

const native = window.__MIRELON__;

export const hasBridge = native !== undefined;

// A failure already shown in the status line.
export class CallFailed extends Error {
  constructor(command, text) {
    super(text);
    this.command = command;
  }
}

function textOf(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  return String(failure);
}

// Answers the command's value; rejects with CallFailed after showing the
// error. `args`: an object (JSON) or bytes (ArrayBuffer, typed array, Blob).
export async function call(command, args, headers) {
  if (!native) {
    const text = 'the native side is missing: this page runs inside the Mirelon window';
    showError(command, text);
    throw new CallFailed(command, text);
  }
  try {
    return await native.invoke(command, args, headers ? { headers } : undefined);
  } catch (failure) {
    const text = textOf(failure);
    showError(command, text);
    throw new CallFailed(command, text);
  }
}

// `handler(payload)` for every event of that name; answers a function that
// stops listening.
export function listen(event, handler) {
  if (!native) return () => {};
  return native.listen(event, (e) => guard(() => handler(e.payload), event));
}

// A per-call channel whose messages go to `handler`.
export function openChannel(handler) {
  return new native.Channel((message) => guard(() => handler(message), 'channel'));
}

function guard(work, source) {
  try {
    work();
  } catch (error) {
    showError(source, textOf(error));
  }
}

// Wraps an async handler of a button or field: failed calls are shown
// already; anything else that goes wrong in the page is shown too.
export function act(task) {
  return (...args) => {
    task(...args).catch((error) => {
      if (!(error instanceof CallFailed)) showError('page', textOf(error));
    });
  };
}

// As `call`, for a command whose failure the caller tells in words of its
// own: nothing reaches the status line from here.
export async function callQuietly(command, args) {
  if (!native) throw new CallFailed(command, 'the native side is missing');
  try {
    return await native.invoke(command, args);
  } catch (failure) {
    throw new CallFailed(command, textOf(failure));
  }
}
