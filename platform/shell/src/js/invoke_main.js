// The page-side invoke function, window.__kelmoraInvoke(command, payload).
// Runs in the page's own script world, in every frame, before the page's own
// scripts, so it keeps its own references to what it uses. Requests go to the
// shell's isolated world as DOM events; answers come back the same way.
//
// Our listening half may start after this script (and after other scripts
// that run at document start), so a request it has not taken (it cancels the
// event it takes) waits, in order, until it says it is listening. Both halves
// start before the page is parsed: what is still waiting once it is has no
// listener to wait for and is rejected, so every promise settles.
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__kelmoraInvoke")) return;

  const key = __KELMORA_INVOKE_KEY__;
  const REQUEST = "kelmora:invoke";
  const ANSWER = "kelmora:answer";
  const READY = "kelmora:ready";
  const UNHEARD = "the shell is not listening for page commands in this frame";

  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const Event_ = CustomEvent;
  const Promise_ = Promise;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const Uint8Array_ = Uint8Array;
  const ArrayBuffer_ = ArrayBuffer;
  const arrayFrom = Array.from;
  const defineProperty = Object.defineProperty;
  const hasOwn = Object.prototype.hasOwnProperty;
  const readyState = Object.getOwnPropertyDescriptor(Document.prototype, "readyState").get;

  const pending = Object.create(null);
  let next = 1;

  // Requests not taken yet, oldest first, as waiting[first..end).
  const waiting = Object.create(null);
  let first = 0;
  let end = 0;
  let flushing = false;

  const offer = (detail) => !dispatch.call(doc, new Event_(REQUEST, { detail, cancelable: true }));

  const flush = () => {
    // A page's listener may call in while we offer; the loop below takes
    // that call in its turn, and offering it here too would send it twice.
    if (flushing) return;
    flushing = true;
    try {
      while (first < end && offer(waiting[first].detail)) delete waiting[first++];
    } finally {
      flushing = false;
    }
    if (first === end || readyState.call(doc) === "loading") return;
    while (first < end) {
      const id = waiting[first].id;
      delete waiting[first++];
      const call = pending[id];
      delete pending[id];
      if (call) call.reject(UNHEARD);
    }
  };

  listen.call(doc, READY, flush);
  listen.call(doc, "DOMContentLoaded", flush);

  listen.call(doc, ANSWER, (event) => {
    let answer;
    try {
      answer = parse(event.detail);
    } catch (_) {
      return;
    }
    if (!answer || typeof answer.id !== "number") return;
    const call = pending[answer.id];
    if (!call) return;
    delete pending[answer.id];
    if (hasOwn.call(answer, "ok")) call.resolve(answer.ok);
    else call.reject(answer.err);
  });

  const bytesOf = (payload) => {
    if (payload instanceof ArrayBuffer_) return arrayFrom(new Uint8Array_(payload));
    if (isView(payload)) return arrayFrom(new Uint8Array_(payload.buffer, payload.byteOffset, payload.byteLength));
    return null;
  };

  defineProperty(window, "__kelmoraInvoke", {
    value: function (command, payload) {
      return new Promise_((resolve, reject) => {
        const id = next++;
        const request = { id, key, cmd: String(command) };
        const bytes = bytesOf(payload);
        if (bytes) request.bytes = bytes;
        else if (payload !== undefined) request.payload = payload;
        let detail;
        try {
          detail = stringify(request);
        } catch (error) {
          reject(String(error && error.message ? error.message : error));
          return;
        }
        pending[id] = { resolve, reject };
        waiting[end++] = { id, detail };
        flush();
      });
    },
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
