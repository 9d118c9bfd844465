// The shell's half of the page-command channel. Runs in an isolated script
// world, in every frame, at document start: the page's scripts cannot see or
// change anything here, and location.href is this frame's real address.
// Requests arrive from the page's invoke function as DOM events and go to the
// shell's message handler, which only this world can reach. The page cannot
// post to it, so the address the shell checks is the one this world adds.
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

  const answer = (detail) => document.dispatchEvent(new CustomEvent(ANSWER, { detail }));

  // The request goes on as the page wrote it, after this frame's address and
  // a line break (a serialised URL never holds one): the shell reads and
  // checks it, and its reply already carries the call's id, so neither is
  // parsed here.
  document.addEventListener(REQUEST, (event) => {
    const request = event.detail;
    if (typeof request !== "string") return;
    event.preventDefault();
    const url = location.href;
    if (url.includes("\n")) return;
    handler.postMessage(url + "\n" + request).then(
      (reply) => {
        // An empty reply is the shell dropping the call: no answer at all.
        if (typeof reply === "string" && reply !== "") answer(reply);
      },
      (error) => {
        let id;
        try {
          id = JSON.parse(request).id;
        } catch (_) {
          return;
        }
        if (typeof id !== "number") return;
        answer(JSON.stringify({ id, err: String(error && error.message ? error.message : error) }));
      },
    );
  });

  document.dispatchEvent(new CustomEvent(READY));
})();
