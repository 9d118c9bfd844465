"""The local dashboard every window of the benchmark loads, written into a folder.

index.html, app.css and app.js make a page of about 50 KB that behaves like a
trading dashboard left open: a table and a few figures redrawn by a one-second
timer, with a short transition on a bar. On its load event the page posts its
navigation timing to /beacon?event=load, so the server's receive time marks
"dashboard loaded". rt.html with rt.js times page command round trips: through
the program's invoke function when the page has one, else through a bare
script message handler named "rt", and posts the figures to /beacon?event=rt.
"""
import os
import random

CSS_HEAD = """:root{--ground:#0f1317;--text:#e4e6e8;--accent:#38a3f5;--gain:#3fcf8e;--loss:#f55f5f}
body{margin:0;font:14px/1.4 sans-serif;background:var(--ground);color:var(--text)}
header{display:flex;justify-content:space-between;padding:8px 16px;background:#1a2129}
.tiles{display:grid;grid-template-columns:repeat(3,1fr);gap:12px;padding:16px}
.tile{background:#1a2129;border-radius:6px;padding:12px;box-shadow:0 1px 3px #0009}
.tile h2{margin:0 0 8px;font-size:13px;text-transform:uppercase;color:#97a3ad}
.figure{font-size:28px;font-weight:600;color:var(--accent)}
.meter{height:6px;background:#2c3640;border-radius:3px;overflow:hidden}
.meter>i{display:block;height:100%;background:var(--accent);transition:width .3s}
table{width:100%;border-collapse:collapse}td,th{padding:2px 6px;border-bottom:1px solid #29313a;text-align:left}
"""

JS_BODY = r"""
const started = performance.now();
const fixed = (n) => n.toFixed(2);
function totals() {
  let last = 0, volume = 0, down = 0;
  for (const q of QUOTES) { last += q.last; volume += q.volume; if (q.change < 0) down++; }
  return { mean: last / QUOTES.length, volume, down };
}
function draw() {
  const t = totals();
  document.getElementById('mean').textContent = fixed(t.mean);
  document.getElementById('meter').style.width = Math.min(100, t.mean / 5) + '%';
  document.getElementById('volume').textContent = (t.volume / 1e6).toFixed(1) + ' M';
  document.getElementById('down').textContent = String(t.down);
  const movers = QUOTES.slice().sort((a, b) => Math.abs(b.change) - Math.abs(a.change)).slice(0, 8);
  document.getElementById('movers').innerHTML = movers.map((q) =>
    '<tr><td>' + q.symbol + '</td><td>' + q.venue + '</td><td>' + fixed(q.last) + '</td><td>' +
    fixed(q.change) + '</td></tr>').join('');
}
function tick() {
  for (const q of QUOTES) {
    const step = (Math.random() - 0.5) * q.last * 0.002;
    q.last = Math.max(0.01, q.last + step);
    q.change += step;
  }
  document.getElementById('clock').textContent = new Date().toISOString().slice(11, 19);
  draw();
}
document.addEventListener('DOMContentLoaded', () => { draw(); setInterval(tick, 1000); });
window.addEventListener('load', () => {
  const nav = performance.getEntriesByType('navigation')[0] || {};
  const keys = ['startTime', 'fetchStart', 'domainLookupEnd', 'connectStart', 'secureConnectionStart',
                'connectEnd', 'requestStart', 'responseStart', 'responseEnd', 'domInteractive',
                'domContentLoadedEventEnd', 'loadEventStart'];
  const timing = {};
  for (const k of keys) timing[k] = typeof nav[k] === 'number' ? nav[k] : null;
  const kind = new URLSearchParams(location.search).get('kind') || 'program';
  // timeOrigin is wall-clock milliseconds: when this document's navigation began.
  const body = JSON.stringify({ kind, timing, timeOrigin: performance.timeOrigin, now: performance.now(),
                                scriptStart: started });
  fetch('/beacon?event=load&kind=' + encodeURIComponent(kind),
        { method: 'POST', body, keepalive: true, headers: { 'Content-Type': 'application/json' } }).catch(() => {});
});
"""

INDEX = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Bench Dashboard</title>
<meta name="viewport" content="width=device-width,initial-scale=1">
<link rel="icon" href="data:,">
<link rel="stylesheet" href="app.css">
<script src="app.js" defer></script>
</head><body>
<header><b>Bench Dashboard</b><span id="clock">--:--:--</span></header>
<div class="tiles">
 <div class="tile"><h2>Mean price</h2><div class="figure" id="mean">-</div><div class="meter"><i id="meter"></i></div></div>
 <div class="tile"><h2>Volume</h2><div class="figure" id="volume">-</div></div>
 <div class="tile"><h2>Falling</h2><div class="figure" id="down">-</div></div>
</div>
<div class="tile" style="margin:0 16px"><h2>Movers</h2><table><thead><tr><th>Symbol</th><th>Venue</th><th>Last</th><th>Change</th></tr></thead><tbody id="movers"></tbody></table></div>
</body></html>
"""

RT_HTML = """<!doctype html><html><head><meta charset="utf-8"><title>Round trip</title><link rel="icon" href="data:,">
<script src="rt.js" defer></script></head><body><pre id="out">running</pre></body></html>
"""

# Sequential awaited calls; the whole series is timed because performance.now()
# may be coarse. Two marks around the timed series let the benchmark read the
# CPU time the window's processes spent on them. A product call asks for the notification permission, the
# cheapest command the dashboard uses; a bare call is answered by the handler.
RT_JS = r"""'use strict';
function caller() {
  if (typeof window.__kelmoraInvoke === 'function')
    return { channel: 'invoke', call: () => window.__kelmoraInvoke('notification_permission', {}) };
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.rt;
  if (h) return { channel: 'script-message', call: (i) => h.postMessage(i) };
  return null;
}
async function series(call, n) {
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await call(i);
  return (performance.now() - t0) * 1000 / n;
}
// The benchmark reads the window's CPU time when a mark arrives, before it
// answers, so the marks bracket the timed calls.
const mark = () => fetch('/beacon?event=rt-mark', { method: 'POST', body: '{}' });
async function run() {
  const n = parseInt(new URLSearchParams(location.search).get('n') || '1000');
  const c = caller();
  if (!c) throw new Error('no channel');
  await series(c.call, 50);
  const blocks = [];
  await mark();
  for (let b = 0; b < 3; b++) blocks.push(await series(c.call, n));
  await mark();
  return { channel: c.channel, n, block_mean_us: blocks, mean_us: blocks.reduce((a, b) => a + b) / blocks.length };
}
window.addEventListener('load', () => {
  run().catch((e) => ({ error: String(e) })).then((res) => {
    document.getElementById('out').textContent = JSON.stringify(res);
    fetch('/beacon?event=rt', { method: 'POST', body: JSON.stringify(res), headers: { 'Content-Type': 'application/json' } });
  });
});
"""


def write_site(folder):
    """Writes the pages into `folder` (created) and returns the total size of the dashboard in bytes."""
    os.makedirs(folder, exist_ok=True)
    draw = random.Random(7)
    css = [CSS_HEAD]
    n = 0
    while sum(len(part) for part in css) < 12000:  # unused rules, as a real style bundle carries
        css.append(f".c{n}{{margin:{n % 7}px {n % 5}px;padding:{n % 3}px;color:#{draw.randrange(1 << 24):06x};"
                   f"border:1px solid #{draw.randrange(1 << 24):06x}}}.c{n}:hover{{opacity:.{n % 9 + 1}}}\n")
        n += 1
    venues = ["XASX", "XNYS", "XLON", "XTKS"]
    quotes = ",\n".join(
        "  {symbol:'K%04d',venue:'%s',last:%.2f,change:%.2f,volume:%d}"
        % (i, draw.choice(venues), draw.uniform(1, 500), draw.uniform(-5, 5), draw.randrange(1000, 900000))
        for i in range(480))
    js = "'use strict';\nconst QUOTES = [\n" + quotes + "\n];\n" + JS_BODY
    files = {"index.html": INDEX, "app.css": "".join(css), "app.js": js, "rt.html": RT_HTML, "rt.js": RT_JS}
    for name, text in files.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    return sum(len(files[name].encode()) for name in ("index.html", "app.css", "app.js"))
