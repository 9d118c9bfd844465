// The shell's half of the page-command channel. Runs in an isolated script
// world, in every frame, at document start: the page's scripts cannot see or
// change anything here, and location.href is this frame's real address.
// Requests arrive from the page's invoke function as DOM events and go to the
// shell's message handler, which only this world can reach.
//
// The page's world may start before this one in the same frame, so taking a
// request is acknowledged by cancelling its event, and once listening we say
// so: the page side holds back what nobody took until then.
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers.__KELMORA_HANDLER__;
  const REQUEST = "kelmora:invoke";
  const ANSWER = "kelmora:answer";
  const READY = "kelmora:ready";

  const answer = (id, reply) => {
    reply.id = id;
    document.dispatchEvent(new CustomEvent(ANSWER, { detail: JSON.stringify(reply) }));
  };

  document.addEventListener(REQUEST, (event) => {
    if (typeof event.detail !== "string") return;
    event.preventDefault();
    let request;
    try {
      request = JSON.parse(event.detail);
    } catch (_) {
      return;
    }
    if (!request || typeof request.id !== "number") return;
    const message = { key: request.key, cmd: request.cmd, url: location.href };
    if (Object.prototype.hasOwnProperty.call(request, "bytes")) message.bytes = request.bytes;
    else if (Object.prototype.hasOwnProperty.call(request, "payload")) message.payload = request.payload;
    handler.postMessage(JSON.stringify(message)).then(
      (reply) => {
        // An empty reply is the shell dropping the call: no answer at all.
        if (typeof reply !== "string" || reply === "") return;
        answer(request.id, JSON.parse(reply));
      },
      (error) => answer(request.id, { err: String(error && error.message ? error.message : error) }),
    );
  });

  document.dispatchEvent(new CustomEvent(READY));
})();
