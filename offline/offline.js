// Shown while the dashboard opens or cannot be reached: checks that the live
// address answers at all, then replaces this page with it; keeps trying.
(() => {
  "use strict";

  const address = window.__kelmoraDesktopAddress;
  const WAIT_FOR_ANSWER = 15000;
  const TRY_AGAIN_EVERY = 10000;

  const status = document.getElementById("status");
  const help = document.getElementById("help");
  const retry = document.getElementById("retry");
  // Also stays set once the page is leaving, so nothing starts while the dashboard loads.
  let trying = false;

  function showUnreachable() {
    status.textContent = "Kelmora Trading cannot be reached at the moment.";
    help.hidden = false;
    retry.hidden = false;
  }

  async function tryOpen() {
    if (trying || typeof address !== "string" || address === "") return;
    trying = true;
    status.textContent = "Opening Kelmora Trading\u2026";
    retry.hidden = true;
    try {
      // Any answer, even an error status, means the dashboard can be reached;
      // the answer is opaque and never read.
      await fetch(address, {
        mode: "no-cors",
        cache: "no-store",
        signal: AbortSignal.timeout(WAIT_FOR_ANSWER),
      });
    } catch {
      showUnreachable();
      trying = false;
      return;
    }
    // replace: going back must not return to this page.
    location.replace(address);
  }

  retry.addEventListener("click", tryOpen);
  window.addEventListener("online", tryOpen);
  setInterval(tryOpen, TRY_AGAIN_EVERY);
  // Sent back here because the dashboard failed to load: say so, and leave
  // the next try to the timer, so a dashboard that answers the check but
  // cannot load is not asked again at once, over and over.
  if (location.search === "?unreachable") showUnreachable();
  else tryOpen();
})();
