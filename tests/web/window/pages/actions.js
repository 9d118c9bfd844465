// What a page makes of one click: a link and a picture of another site
// (?outside=<origin>), an owned link, and handlers that ask for many windows,
// for one after an await, or for one long after the click.
const outside = new URLSearchParams(location.search).get('outside');
const add = (tag, id, fill) => {
  const e = document.createElement(tag);
  e.id = id;
  e.textContent = id;
  fill(e);
  document.body.appendChild(e);
};
add('a', 'outside-link', (a) => { a.href = `${outside}/elsewhere.html`; });
add('img', 'outside-image', (img) => {
  img.src = `${outside}/picture.svg`;
  img.alt = 'picture';
  img.width = 200;
  img.height = 200;
});
add('a', 'owned-link', (a) => { a.href = '/second.html'; });
add('button', 'thirty', (b) => {
  b.onclick = () => {
    let asked = 0;
    for (; asked < 30; ++asked) window.open('/second.html');
    window.thirty = asked;
  };
});
add('button', 'fetched', (b) => {
  b.onclick = async () => {
    const answer = await fetch('/third.html');
    window.open(new URL(answer.url).pathname);
    window.fetched = true;
  };
});
add('button', 'later', (b) => {
  b.onclick = () => setTimeout(() => {
    window.open('/fourth.html');
    window.later = true;
  }, 10000);
});
