// The page-side invoke function, window.__kelmoraInvoke(command, payload).
// Runs in the page's own script world, in every frame, before the page's own
// scripts, so it keeps its own references to what it uses. Requests go to the
// shell's isolated world as DOM events; answers come back the same way.
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__kelmoraInvoke")) return;

  const key = __KELMORA_INVOKE_KEY__;
  const REQUEST = "kelmora:invoke";
  const ANSWER = "kelmora:answer";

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

  const pending = Object.create(null);
  let next = 1;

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
        dispatch.call(doc, new Event_(REQUEST, { detail }));
      });
    },
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
