// The viewer's page: the header list on the left, the chosen header's
// two-dimensional view on the right. This module starts the page; the
// others hold its parts.
import { readAddress } from './address.js?token={{TOKEN}}';
import { setUpCharts } from './charts.js?token={{TOKEN}}';
import { getJson, LOCAL } from './client.js?token={{TOKEN}}';
import { openHeader, setUpControls } from './controls.js?token={{TOKEN}}';
import { renderList, setUpList } from './list.js?token={{TOKEN}}';
import { setUpOpening } from './open.js?token={{TOKEN}}';
import { shortestFloat } from './numbers.js?token={{TOKEN}}';
import { $, state } from './state.js?token={{TOKEN}}';
import { queueDraw } from './table.js?token={{TOKEN}}';

// For the browser tests and the console: the view shown, the formatting of
// stored floats, and the viewer's JSON requests (to the server or, in
// har-viewer.html, to the worker).
Object.defineProperty(window, 'view', { get: () => state.view });
window.shortestFloat = shortestFloat;
window.apiJson = (path, params) => getJson(path, new URLSearchParams(params));

// The header list of the file or files open, and the header the address names.
async function load() {
  let list;
  try {
    list = await getJson('api/headers', new URLSearchParams());
  } catch (err) {
    $('message').textContent = err.message;
    return;
  }
  $('message').textContent = '';
  $('file').textContent = list.other ? list.file + '  vs  ' + list.other : list.file;
  state.compare = list.other ? { base: list.file, other: list.other } : null;
  state.marks = {};
  state.changes = {};
  $('sort-box').hidden = !list.other;
  state.headers = list.headers.map((h) => ({ ...h, history: false }))
    .concat(list.history.map((h) => ({ ...h, history: true })));
  renderList();
  $('headers').dataset.state = 'ready';
  const a = readAddress();
  if (a.name) openHeader(a.name, a);
  if (state.compare) {
    // How values differ takes reading both files: marked when known.
    try {
      const got = await getJson('api/marks', new URLSearchParams());
      state.marks = got.marks;
      state.changes = got.changes || {};
    } catch (err) {
      $('message').textContent = err.message;
      return;
    }
    renderList();
    $('headers').dataset.marks = 'ready';
  }
}

function start() {
  setUpList((name) => openHeader(name, null));
  setUpControls();
  setUpCharts();
  $('grid').addEventListener('scroll', queueDraw);
  window.addEventListener('resize', queueDraw);
  window.addEventListener('hashchange', () => {
    const a = readAddress();
    if (a.name) openHeader(a.name, a);
  });
  // har-viewer.html: the files the user opens in the page, or those inside it.
  if (LOCAL) setUpOpening(load);
  else load();
}

start();
