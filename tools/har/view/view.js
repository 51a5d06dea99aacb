// The viewer's page: the header list on the left, the chosen header's
// two-dimensional view on the right. Values come from the server a tile at a
// time, only for what is in view, so a view of any size scrolls the same.
'use strict';

const TOKEN = new URLSearchParams(location.search).get('token') || '';
const ROW_H = 22, LABEL_W = 140, COL_W = 110, TEXT_W = 480, TOTAL_W = 120;
const TILE_R = 100, TILE_C = 40, KEPT_TILES = 80;

const $ = (id) => document.getElementById(id);

async function refusal(res) {
  const body = await res.json().catch(() => ({ error: res.statusText }));
  return new Error(body.error || res.statusText);
}

async function getJson(path, params) {
  const res = await fetch(path + '?' + params.toString(), { headers: { 'X-Har-Token': TOKEN } });
  if (!res.ok) throw await refusal(res);
  return res.json();
}

const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

// A window of an array in the binary form, far cheaper than its cells as
// JSON text: 4 bytes (little-endian) giving the length of the JSON part, the
// JSON part (labels, totals, "cell_type"), zeros up to a multiple of 8 bytes,
// then the cells row by row as little-endian float32 or float64. Gives the
// JSON part with its cells as a typed array.
async function getWindow(params) {
  params.set('format', 'binary');
  const res = await fetch('api/slice?' + params.toString(), { headers: { 'X-Har-Token': TOKEN } });
  if (!res.ok) throw await refusal(res);
  const buf = await res.arrayBuffer();
  const n = buf.byteLength >= 4 ? new DataView(buf).getUint32(0, true) : Infinity;
  if (4 + n > buf.byteLength) throw new Error('a window came cut short');
  const t = JSON.parse(new TextDecoder().decode(new Uint8Array(buf, 4, n)));
  const at = Math.ceil((4 + n) / 8) * 8, count = t.nr * t.nc;
  const f32 = t.cell_type === 'f32', size = f32 ? 4 : 8;
  if (at + count * size > buf.byteLength) throw new Error('a window came cut short');
  if (LITTLE_ENDIAN) {
    t.cells = f32 ? new Float32Array(buf, at, count) : new Float64Array(buf, at, count);
  } else {
    const d = new DataView(buf, at);
    t.cells = f32 ? new Float32Array(count) : new Float64Array(count);
    for (let i = 0; i < count; i++) t.cells[i] = f32 ? d.getFloat32(i * 4, true) : d.getFloat64(i * 8, true);
  }
  t.stored = f32;
  return t;
}

// The number the JSON form and the CSV give for a stored float32 x, so that
// it rounds to the chosen decimals the same way. That text is the shortest
// decimal that reads back as x (of those, the closest to x, a tie going to
// an even last digit), or every digit of x where plain notation, taken when
// no longer than with an exponent, makes it a whole number longer than those
// digits. Compared exactly, in whole numbers.
const F32 = new Float32Array(1), F32_BITS = new Uint32Array(F32.buffer);

function shortestFloat(x) {
  if (x === 0) return x;
  F32[0] = x;
  // Mostly the correctly rounded decimal of the fewest digits that reads
  // back is the one; worked out exactly only for a power of two (closer to
  // the float below than above) or a possible tie.
  if ((F32_BITS[0] & 0x7fffff) !== 0) {
    for (let p = 1; p <= 9; p++) {
      const s = x.toExponential(p - 1);
      if (Math.fround(Number(s)) !== x) continue;
      const next = x.toExponential(p);  // x exactly halfway between two of those decimals?
      if (/5e/.test(next) && Number(next) === x) break;
      const at = s.indexOf('e'), exp = Number(s.slice(at + 1));
      return plainDigits(exp, p) ? x : Number(s);
    }
  }
  return exactShortest(x);
}

// Whether a decimal of that many digits and exponent is written in plain
// notation (taken when no longer than with an exponent, e+XX) as a whole
// number longer than its digits: the server then writes every digit of x.
function plainDigits(exp, digits) {
  const withExponent = digits + (digits > 1 ? 1 : 0) + 4;
  const plain = exp >= 0 ? Math.max(exp + 1, digits > exp + 1 ? digits + 1 : 0) : 1 - exp + digits;
  return plain <= withExponent && exp + 1 > digits;
}

function exactShortest(x) {
  const bits = F32_BITS[0], biased = (bits >>> 23) & 0xff, frac = bits & 0x7fffff;
  // |x| = m * 2^k; a decimal within below (above) of it, or at that
  // distance with m even, reads back as x.
  const m = BigInt(biased ? frac | 0x800000 : frac), k = (biased || 1) - 150;
  const lowerGapHalved = biased > 1 && frac === 0;
  // |x| and the decimal d * 10^f as whole numbers over one denominator.
  const scaled = (d, f) => {
    const two = BigInt(Math.max(-k, 0)), ten = BigInt(Math.max(-f, 0));
    return [m * 2n ** (BigInt(k) + two) * 10n ** ten, d * 10n ** (BigInt(f) + ten) * 2n ** two, 2n ** (BigInt(k) + two) * 10n ** ten];
  };
  const ax = Math.abs(x);
  for (let p = 1; p <= 9; p++) {
    const s = ax.toExponential(p - 1), at = s.indexOf('e');
    const e = Number(s.slice(at + 1)), f = e - (p - 1);
    const nearest = BigInt(s.slice(0, at).replace('.', ''));
    let best = null;
    for (const d of [nearest - 1n, nearest, nearest + 1n]) {
      if (d <= 0n) continue;
      const [xs, ds, unit] = scaled(d, f);  // unit: 2^k on the same scale
      const diff = ds >= xs ? ds - xs : xs - ds;
      const half = ds < xs && lowerGapHalved ? unit / 4n : unit / 2n;
      if (diff > half || (diff === half && (m & 1n))) continue;
      if (!best || diff < best.diff || (diff === best.diff && d % 2n === 0n)) best = { d, diff };
    }
    if (!best) continue;
    const digits = best.d.toString();  // d may have gained a digit
    return plainDigits(f + digits.length - 1, digits.length) ? x : Math.sign(x) * Number(digits + 'e' + f);
  }
  return x;
}

// Cell i of a tile as it is shown: a number, a string, or null where the
// value is not finite. A stored float's decimal is worked out once, when
// first drawn.
function cellValue(t, i) {
  const x = t.cells[i];
  if (typeof x !== 'number') return x;
  if (!Number.isFinite(x)) return null;
  if (!t.stored) return x;
  if (!t.decimal) {
    t.decimal = new Float64Array(t.cells.length);
    t.known = new Uint8Array(t.cells.length);
  }
  if (!t.known[i]) {
    t.decimal[i] = shortestFloat(x);
    t.known[i] = 1;
  }
  return t.decimal[i];
}

// ---- the address ------------------------------------------------------------
// #h=NAME&rows=D&cols=D&where=D=ELEMENT...&dec=N&shade=1 (dimensions 1-based).

function readAddress() {
  const p = new URLSearchParams(location.hash.slice(1));
  return {
    name: p.get('h'), rows: p.get('rows'), cols: p.get('cols'), where: p.getAll('where'),
    dec: p.get('dec'), shade: p.get('shade') === '1',
  };
}

function writeAddress() {
  if (!view) return;
  const p = new URLSearchParams();
  p.set('h', view.info.name);
  viewParams(p);
  p.set('dec', String(view.decimals));
  if (view.shade) p.set('shade', '1');
  history.replaceState(null, '', location.pathname + location.search + '#' + p.toString());
}

// ---- the header list ----------------------------------------------------------

let allHeaders = [];  // {name, type, kind, description, dims, history}
let activeIndex = -1;

function dimsText(dims) {
  if (dims.length === 0) return '1';
  const sizes = dims.map((d) => d.size).join('*');
  const sets = dims.some((d) => d.set) ? '  ' + dims.map((d) => d.set || '-').join('*') : '';
  return sizes + sets;
}

function headerItem(h) {
  const li = document.createElement('li');
  li.setAttribute('role', 'option');
  li.dataset.name = h.name;
  const add = (cls, text) => {
    const s = document.createElement('span');
    s.className = cls;
    s.textContent = text;
    li.appendChild(s);
  };
  add('name', h.name);
  add('type', h.type);
  add('dims', dimsText(h.dims));
  add('description', h.description);
  li.addEventListener('click', () => {
    setActive(options().indexOf(li));
    openHeader(h.name, null);
  });
  return li;
}

function renderList() {
  const want = $('filter').value.trim().toLowerCase();
  const match = (h) => !want || h.name.toLowerCase().includes(want) || h.description.toLowerCase().includes(want);
  const list = $('headers');
  list.textContent = '';
  const plain = allHeaders.filter((h) => !h.history && match(h));
  const hist = allHeaders.filter((h) => h.history && match(h));
  plain.forEach((h) => list.appendChild(headerItem(h)));
  if (hist.length) {
    const s = document.createElement('li');
    s.className = 'section';
    s.textContent = 'History';
    list.appendChild(s);
    hist.forEach((h) => list.appendChild(headerItem(h)));
  }
  activeIndex = -1;
  markOpen();
}

function options() { return Array.from($('headers').querySelectorAll('li[role=option]')); }

function setActive(i) {
  const opts = options();
  if (!opts.length) return;
  activeIndex = Math.max(0, Math.min(opts.length - 1, i));
  opts.forEach((li, k) => li.classList.toggle('active', k === activeIndex));
  opts[activeIndex].scrollIntoView({ block: 'nearest' });
}

function markOpen() {
  for (const li of options()) li.classList.toggle('open', !!view && li.dataset.name === view.info.name);
}

function listKeys(e) {
  const opts = options();
  if (e.key === 'ArrowDown') setActive(activeIndex + 1);
  else if (e.key === 'ArrowUp') setActive(activeIndex - 1);
  else if (e.key === 'Enter' && activeIndex >= 0 && opts[activeIndex]) openHeader(opts[activeIndex].dataset.name, null);
  else return;
  e.preventDefault();
}

// ---- the view of one header ------------------------------------------------------

let view = null;   // the header shown and how
let generation = 0;  // bumped on every change of view; late answers are dropped

function viewParams(p) {
  if (view.info.kind === 'strings') return p;
  p.set('rows', view.rows);
  p.set('cols', view.cols);
  for (const [d, e] of view.where) p.append('where', d + '=' + e);
  return p;
}

async function openHeader(name, address) {
  let info;
  try {
    info = await getJson('api/header', new URLSearchParams({ name }));
  } catch (err) {
    $('message').textContent = err.message;
    return;
  }
  const rank = info.dims.length;
  const prev = view;
  view = {
    info, rows: rank >= 1 ? '1' : '-', cols: rank >= 2 ? '2' : '-', where: new Map(),
    decimals: prev ? prev.decimals : 2, shade: prev ? prev.shade : false,
  };
  if (info.kind === 'integers') view.decimals = 0;
  if (address) {
    if (address.rows) view.rows = address.rows;
    if (address.cols) view.cols = address.cols;
    for (const w of address.where) {
      const eq = w.indexOf('=');
      if (eq > 0) view.where.set(w.slice(0, eq), w.slice(eq + 1));
    }
    if (address.dec !== null && address.dec !== '') view.decimals = Number(address.dec);
    view.shade = address.shade;
  }
  $('title').textContent = info.name + '  ' + info.type + '  ' + dimsText(info.dims);
  $('desc').textContent = info.description;
  $('message').textContent = '';
  buildControls();
  markOpen();
  restart();
}

function dimOption(value, text) {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = text;
  return o;
}

function buildControls() {
  const { info } = view;
  const real = info.kind === 'reals';
  $('controls').hidden = false;
  $('rows-box').hidden = $('cols-box').hidden = info.kind === 'strings';
  $('decimals-box').hidden = $('shade-box').hidden = !real;
  for (const id of ['rows', 'cols']) {
    const sel = $(id);
    sel.textContent = '';
    info.dims.forEach((d, k) => sel.appendChild(dimOption(String(k + 1), d.name + ' (' + d.size + ')')));
    if (real && (id === 'cols' || info.dims.length === 0)) sel.appendChild(dimOption('-', '(none)'));
    sel.value = view[id];
  }
  const others = $('others');
  others.textContent = '';
  if (real) {
    info.dims.forEach((d, k) => {
      const key = String(k + 1);
      if (key === view.rows || key === view.cols) return;
      const label = document.createElement('label');
      label.textContent = d.name + ' ';
      const sel = document.createElement('select');
      sel.dataset.dim = key;
      sel.appendChild(dimOption('', 'sum over'));
      for (let i = 0; i < d.size; i++) {
        const name = d.elements.length ? d.elements[i] : String(i + 1);
        sel.appendChild(dimOption(name, name));
      }
      sel.value = view.where.get(key) || '';
      sel.addEventListener('change', () => {
        if (sel.value === '') view.where.delete(key);
        else view.where.set(key, sel.value);
        restart();
      });
      label.appendChild(sel);
      others.appendChild(label);
    });
  }
  $('decimals').value = view.decimals;
  $('shade').checked = view.shade;
}

function pickDim(which, value) {
  const other = which === 'rows' ? 'cols' : 'rows';
  if (value !== '-' && value === view[other]) view[other] = view[which];  // swap
  view[which] = value;
  view.where.delete(view.rows);
  view.where.delete(view.cols);
  buildControls();
  restart();
}

// A new view: drop every tile, ask again.
function restart() {
  generation++;
  $('grid').dataset.state = 'loading';
  view.tiles = new Map();
  view.rowBands = new Map();
  view.colBands = new Map();
  view.pending = new Set();
  view.size = null;
  view.total = undefined;
  const p = viewParams(new URLSearchParams({ name: view.info.name }));
  p.set('token', TOKEN);
  $('csv').href = 'api/csv?' + p.toString();
  writeAddress();
  $('grid').scrollTop = 0;
  $('grid').scrollLeft = 0;
  fetchTile(0, 0);
}

function fetchTile(tr, tc) {
  const key = tr + ',' + tc;
  if (view.tiles.has(key) || view.pending.has(key)) return;
  view.pending.add(key);
  const gen = generation;
  const p = viewParams(new URLSearchParams({ name: view.info.name }));
  p.set('r0', tr * TILE_R);
  p.set('nr', TILE_R);
  p.set('c0', tc * TILE_C);
  p.set('nc', TILE_C);
  (view.info.kind === 'strings' ? getJson('api/slice', p) : getWindow(p)).then((t) => {
    if (gen !== generation) return;
    view.pending.delete(key);
    view.tiles.set(key, t);
    view.rowBands.set(tr, { labels: t.row_labels, totals: t.row_totals });
    view.colBands.set(tc, { labels: t.col_labels, totals: t.col_totals });
    view.total = t.total;
    if (!view.size) {
      view.size = { rows: t.rows, cols: t.cols };
      layout();
    }
    while (view.tiles.size > KEPT_TILES) view.tiles.delete(view.tiles.keys().next().value);
    draw();
  }, (err) => {
    if (gen !== generation) return;
    view.pending.delete(key);
    $('message').textContent = err.message;
    $('grid').dataset.state = 'error';
  });
}

function colWidth() { return view.info.kind === 'strings' ? TEXT_W : COL_W; }
function hasTotals() { return view.info.kind !== 'strings'; }

function layout() {
  const totalsW = hasTotals() ? TOTAL_W : 0, totalsH = hasTotals() ? ROW_H : 0;
  $('spacer').style.width = (LABEL_W + view.size.cols * colWidth() + totalsW) + 'px';
  $('spacer').style.height = (ROW_H + view.size.rows * ROW_H + totalsH) + 'px';
}

function format(v) {
  if (v === null || v === undefined) return '';
  if (typeof v === 'string') return v;
  return v.toFixed(view.info.kind === 'integers' ? 0 : view.decimals);
}

function shadeOf(v, scale) {
  if (typeof v !== 'number' || !scale) return '';
  const a = (0.55 * Math.abs(v) / scale).toFixed(3);
  return v >= 0 ? `rgba(59, 120, 194, ${a})` : `rgba(200, 70, 60, ${a})`;
}

let drawQueued = false;
function queueDraw() {
  if (drawQueued) return;
  drawQueued = true;
  requestAnimationFrame(() => { drawQueued = false; draw(); });
}

// Draws what is in view, asking for the tiles it lacks.
function draw() {
  const grid = $('grid'), layer = $('layer');
  if (!view || !view.size) return;
  const W = grid.clientWidth, H = grid.clientHeight;
  layer.style.width = W + 'px';
  layer.style.height = H + 'px';
  const cw = colWidth(), totals = hasTotals();
  const bodyW = W - LABEL_W - (totals ? TOTAL_W : 0), bodyH = H - ROW_H - (totals ? ROW_H : 0);
  const { rows, cols } = view.size;
  const sx = grid.scrollLeft, sy = grid.scrollTop;
  // The totals follow the last column and row, or stay at the edge of a view
  // too large to fit.
  const totalX = Math.min(W - TOTAL_W, LABEL_W + cols * cw - sx);
  const totalY = Math.min(H - ROW_H, ROW_H + rows * ROW_H - sy);
  const r0 = Math.min(rows, Math.floor(sy / ROW_H)), r1 = Math.min(rows, Math.ceil((sy + bodyH) / ROW_H));
  const c0 = Math.min(cols, Math.floor(sx / cw)), c1 = Math.min(cols, Math.ceil((sx + bodyW) / cw));
  let missing = false;
  for (let tr = Math.floor(r0 / TILE_R); tr * TILE_R < Math.max(r1, 1); tr++)
    for (let tc = Math.floor(c0 / TILE_C); tc * TILE_C < Math.max(c1, 1); tc++) {
      if (!view.tiles.has(tr + ',' + tc)) {
        missing = true;
        fetchTile(tr, tc);
      }
    }
  const cell = (r, c) => {
    const t = view.tiles.get(Math.floor(r / TILE_R) + ',' + Math.floor(c / TILE_C));
    return t ? { v: cellValue(t, (r - t.r0) * t.nc + (c - t.c0)) } : null;
  };
  const band = (bands, i, tile) => bands.get(Math.floor(i / tile));
  let scale = 0;
  if (view.shade && view.info.kind === 'reals') {
    for (let r = r0; r < r1; r++)
      for (let c = c0; c < c1; c++) {
        const x = cell(r, c);
        if (x && typeof x.v === 'number') scale = Math.max(scale, Math.abs(x.v));
      }
  }
  const frag = document.createDocumentFragment();
  const put = (cls, x, y, w, text, extra) => {
    const d = document.createElement('div');
    d.className = cls;
    d.style.left = x + 'px';
    d.style.top = y + 'px';
    d.style.width = w + 'px';
    d.textContent = text;
    if (extra) extra(d);
    frag.appendChild(d);
    return d;
  };
  const textCls = view.info.kind === 'strings' ? ' text' : '';
  for (let r = r0; r < r1; r++) {
    const y = ROW_H + r * ROW_H - sy;
    for (let c = c0; c < c1; c++) {
      const x = cell(r, c);
      put('cell' + textCls + (x ? '' : ' pending'), LABEL_W + c * cw - sx, y, cw, x ? format(x.v) : '…', (d) => {
        d.dataset.r = r;
        d.dataset.c = c;
        if (x && scale) d.style.background = shadeOf(x.v, scale);
      });
    }
    const rb = band(view.rowBands, r, TILE_R);
    const label = rb ? rb.labels[r - Math.floor(r / TILE_R) * TILE_R] : '';
    put('rlabel', 0, y, LABEL_W, label, (d) => { d.dataset.r = r; d.title = label; });
    if (totals) {
      put('rtotal', totalX, y, TOTAL_W, rb ? format(rb.totals[r - Math.floor(r / TILE_R) * TILE_R]) : '',
          (d) => { d.dataset.r = r; });
    }
  }
  for (let c = c0; c < c1; c++) {
    const x = LABEL_W + c * cw - sx;
    const cb = band(view.colBands, c, TILE_C);
    const label = cb ? cb.labels[c - Math.floor(c / TILE_C) * TILE_C] : '';
    put('clabel', x, 0, cw, label, (d) => { d.dataset.c = c; d.title = label; });
    if (totals) {
      put('ctotal', x, totalY, cw, cb ? format(cb.totals[c - Math.floor(c / TILE_C) * TILE_C]) : '',
          (d) => { d.dataset.c = c; });
    }
  }
  const dims = view.info.dims;
  const rowName = view.rows !== '-' && dims[view.rows - 1] ? dims[view.rows - 1].name : '';
  const colName = view.cols !== '-' && dims[view.cols - 1] ? dims[view.cols - 1].name : '';
  put('corner', 0, 0, LABEL_W, rowName && colName ? rowName + ' \\ ' + colName : rowName || colName);
  if (totals) {
    put('tcorner', totalX, 0, TOTAL_W, 'Total');
    put('tcorner', 0, totalY, LABEL_W, 'Total');
    put('gtotal', totalX, totalY, TOTAL_W, format(view.total));
  }
  layer.textContent = '';
  layer.appendChild(frag);
  grid.dataset.state = missing || view.pending.size ? 'loading' : 'ready';
}

// ---- start --------------------------------------------------------------------------

async function start() {
  $('filter').addEventListener('input', renderList);
  $('filter').addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'Enter') {
      e.preventDefault();
      $('headers').focus();
      setActive(0);
      if (e.key === 'Enter' && options().length) openHeader(options()[0].dataset.name, null);
    }
  });
  $('headers').addEventListener('keydown', listKeys);
  $('rows').addEventListener('change', () => pickDim('rows', $('rows').value));
  $('cols').addEventListener('change', () => pickDim('cols', $('cols').value));
  $('decimals').addEventListener('change', () => {
    const n = Number($('decimals').value);
    view.decimals = Number.isInteger(n) && n >= 0 && n <= 12 ? n : 2;
    writeAddress();
    draw();
  });
  $('shade').addEventListener('change', () => {
    view.shade = $('shade').checked;
    writeAddress();
    draw();
  });
  $('grid').addEventListener('scroll', queueDraw);
  window.addEventListener('resize', queueDraw);
  window.addEventListener('hashchange', () => {
    const a = readAddress();
    if (a.name) openHeader(a.name, a);
  });
  let list;
  try {
    list = await getJson('api/headers', new URLSearchParams());
  } catch (err) {
    $('message').textContent = err.message;
    return;
  }
  $('file').textContent = list.file;
  allHeaders = list.headers.map((h) => ({ ...h, history: false }))
    .concat(list.history.map((h) => ({ ...h, history: true })));
  renderList();
  $('headers').dataset.state = 'ready';
  const a = readAddress();
  if (a.name) openHeader(a.name, a);
}

start();
