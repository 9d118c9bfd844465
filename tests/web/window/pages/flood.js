// A page that uses navigations as a launcher, with no user action:
// ?kind=location sends the window to 40 addresses of another site
// (?outside=<origin>) from a timer, frames adds 40 inner frames of it,
// mailto sends 20 mail addresses. window.flooded is true once all are asked.
const params = new URLSearchParams(location.search);
const outside = params.get('outside');
const kind = params.get('kind');
window.flooded = false;
let n = 0;
const step = () => {
  if (kind === 'frames') {
    for (; n < 40; ++n) {
      const frame = document.createElement('iframe');
      frame.src = `${outside}/elsewhere.html?frame=${n}`;
      document.body.appendChild(frame);
    }
  } else if (kind === 'location' && n < 40) {
    location.href = `${outside}/elsewhere.html?n=${n++}`;
  } else if (kind === 'mailto' && n < 20) {
    location.href = `mailto:desk${n++}@kelmora.test`;
  }
  if ((kind === 'frames') || (kind === 'location' && n === 40) || (kind === 'mailto' && n === 20)) {
    window.flooded = true;
    return;
  }
  setTimeout(step, 50);
};
setTimeout(step, 50);
