// Inner frames: one of another site, one about:blank, one from a blob.
const add = (id, src) => {
  const frame = document.createElement('iframe');
  frame.id = id;
  frame.src = src;
  document.body.appendChild(frame);
};
add('other', `https://127.0.0.1:${location.port}/elsewhere.html`);
add('blank', 'about:blank');
add('blob', URL.createObjectURL(new Blob(['<p id="inside">from a blob'], { type: 'text/html' })));
