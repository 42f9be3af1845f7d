/*
 * Keeps the page bridge's JavaScript as one constant text for the GTK backend to inject. Run in a
 * page, it defines window.__MIRELON__ and window.__MIRELON_DELIVER__. The invoke function on
 * window.__MIRELON__ posts a command over the mirelon scheme and decodes the answer by its kind
 * header. The native side calls window.__MIRELON_DELIVER__ with batches, sending '0' entries to
 * listen() handlers and the others to Channel objects by id.
 */
#include "shell/gtk/page_bridge.h"

namespace mirelon::shell::gtk {

std::string_view bridge_script() {
  // Static storage keeps the returned view valid for the whole run. A second run of the script in
  // one document returns at once. In deliver, each listener set is copied before the loop, so a
  // handler that unsubscribes skips no other. Texts that fail to parse are dropped, and handler
  // errors are only logged. Example: invoke('play', {id: 3}) sends the body {"id":3} with body
  // kind json. An answer marked neither json nor bytes rejects with its text.
  static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.__MIRELON__) return;
  // Only an HTML page of the application's gets the bridge: an SVG image or
  // an XML file opened as the top document matches the same addresses but
  // is no page of the front end.
  if (document.contentType !== 'text/html') return;
  const CALL = 'mirelon://localhost/__mirelon_call__/';
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = onmessage || (() => {});
      channels.set(this.id, this);
    }
    close() { channels.delete(this.id); }
    toJSON() { return '__CHANNEL__:' + this.id; }
  }

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value) || value instanceof Blob;
  }

  async function invoke(command, args, options) {
    const headers = new Headers((options && options.headers) || {});
    let body;
    if (isBytes(args)) {
      headers.set('x-mirelon-body', 'raw');
      body = args;
    } else {
      headers.set('x-mirelon-body', 'json');
      body = JSON.stringify(args === undefined ? {} : args);
    }
    const answer = await fetch(CALL + encodeURIComponent(command), { method: 'POST', headers, body });
    const kind = answer.headers.get('x-mirelon-answer');
    if (kind === 'bytes') return answer.arrayBuffer();
    const text = await answer.text();
    if (kind === 'json') return JSON.parse(text);
    throw text;
  }

  function listen(event, handler) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = (payload) => handler({ event, payload });
    set.add(entry);
    return () => set.delete(entry);
  }

  function deliver(kinds, names, texts) {
    for (let i = 0; i < kinds.length; i++) {
      let value;
      try { value = JSON.parse(texts[i]); } catch (e) { continue; }
      if (kinds[i] === '0') {
        const set = listeners.get(names[i]);
        if (set) for (const h of [...set]) { try { h(value); } catch (e) { console.error(e); } }
      } else {
        const channel = channels.get(Number(names[i]));
        if (channel) { try { channel.onmessage(value); } catch (e) { console.error(e); } }
      }
    }
  }

  Object.defineProperty(window, '__MIRELON_DELIVER__', { value: deliver });
  Object.defineProperty(window, '__MIRELON__', {
    value: Object.freeze({ invoke, listen, Channel }),
  });
})();)JS";
  return kScript;
}

}  // namespace mirelon::shell::gtk
