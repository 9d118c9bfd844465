// The test dashboard: records what the program hands to the page, counts a
// fast timer's ticks, and offers the kinds of links a dashboard has.
window.presses = [];
window.clicks = [];
window.ticks = 0;
setInterval(() => { window.ticks += 1; }, 10);

// Every press the program hands over, before the page bridge acts on it.
const bridge = window.__kelmoraDesktop;
if (bridge) {
  window.__kelmoraDesktop = {
    pressed(id, href) {
      window.presses.push([id, href]);
      // Kept across reloads, so a press delivered twice would show.
      const all = JSON.parse(localStorage.getItem('all-presses') || '[]');
      all.push(id);
      localStorage.setItem('all-presses', JSON.stringify(all));
      bridge.pressed(id, href);
    },
  };
}

const other = `https://127.0.0.1:${location.port}`;
const link = (id, href, target) => {
  const a = document.createElement('a');
  a.id = id;
  a.href = href;
  if (target) a.target = target;
  a.textContent = id;
  document.body.appendChild(a);
};
link('same', '/second.html');
link('other', `${other}/elsewhere.html`);
link('plain-http', `http://localhost:${location.port}/insecure.html`);
link('other-port', 'https://localhost:8443/');
link('mail', 'mailto:desk@kelmora.test');
link('phone', 'tel:+61200000000');
link('data', 'data:text/html,<p>data');
link('file', 'file:///etc/hostname');
link('blank-owned', '/third.html', '_blank');
link('blank-other', `${other}/blank.html`, '_blank');

// Opens window.toOpen in a new window when clicked.
const opener = document.createElement('button');
opener.id = 'opener';
opener.textContent = 'opener';
opener.onclick = () => { window.open(window.toOpen); };
document.body.appendChild(opener);
