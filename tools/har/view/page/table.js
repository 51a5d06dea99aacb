// The table of the view shown: values come from the server a tile at a
// time, only for what is in view, so a view of any size scrolls the same.
import { writeAddress } from './address.js?token={{TOKEN}}';
import { csvLink, getJson, getWindow } from './client.js?token={{TOKEN}}';
import { dropChart, showChart } from './charts.js?token={{TOKEN}}';
import { cellValue, formatValue } from './numbers.js?token={{TOKEN}}';
import { $, comparing, state, viewParams } from './state.js?token={{TOKEN}}';

const ROW_H = 22, TEXT_W = 480, PAD = 16;
const MIN = { label: 80, col: 60, total: 70 }, MAX_LABEL = 320;
const TILE_R = 100, TILE_C = 40, KEPT_TILES = 80;

// Widths that fit the texts: the longest label, number and total seen so
// far, measured in the page's font (numbers are never cut; a label too long
// for MAX_LABEL ends in an ellipsis and shows whole on hover).
let measure = null;
function textWidth(text, bold) {
  if (!measure) measure = document.createElement('canvas').getContext('2d');
  const font = getComputedStyle(document.body).font;
  measure.font = (bold ? 'bold ' : '') + font;
  return Math.ceil(measure.measureText(text).width) + PAD;
}
function longest(texts) {
  let best = '';
  for (const t of texts) if (t && t.length > best.length) best = t;
  return best;
}

// A new view: drop every tile, ask again.
export function restart() {
  const { view } = state;
  state.generation++;
  $('grid').dataset.state = 'loading';
  view.tiles = new Map();
  view.rowBands = new Map();
  view.colBands = new Map();
  view.pending = new Set();
  view.size = null;
  view.total = undefined;
  view.widths = { label: MIN.label, col: MIN.col, total: MIN.total };
  const p = viewParams(new URLSearchParams({ name: view.info.name }));
  csvLink($('csv'), p);
  writeAddress();
  dropChart();
  if (view.chart) {
    showChart(() => {
      $('show').value = view.chart;
      writeAddress();
    });
    return;
  }
  $('chartbox').hidden = true;
  $('chart-note').textContent = '';
  $('grid').hidden = false;
  $('grid').scrollTop = 0;
  $('grid').scrollLeft = 0;
  fetchTile(0, 0);
}

function fetchTile(tr, tc) {
  const { view } = state;
  const key = tr + ',' + tc;
  if (view.tiles.has(key) || view.pending.has(key)) return;
  view.pending.add(key);
  const gen = state.generation;
  const p = viewParams(new URLSearchParams({ name: view.info.name }));
  p.set('r0', tr * TILE_R);
  p.set('nr', TILE_R);
  p.set('c0', tc * TILE_C);
  p.set('nc', TILE_C);
  (view.info.kind === 'strings' || comparing() ? getJson('api/slice', p) : getWindow(p)).then((t) => {
    if (gen !== state.generation) return;
    view.pending.delete(key);
    view.tiles.set(key, t);
    view.rowBands.set(tr, { labels: t.row_labels, totals: t.row_totals, only: t.row_only });
    view.colBands.set(tc, { labels: t.col_labels, totals: t.col_totals, only: t.col_only });
    view.total = t.total;
    if (!view.size) view.size = { rows: t.rows, cols: t.cols };
    fitWidths([t]);
    while (view.tiles.size > KEPT_TILES) view.tiles.delete(view.tiles.keys().next().value);
    draw();
  }, (err) => {
    if (gen !== state.generation) return;
    view.pending.delete(key);
    $('message').textContent = err.message;
    $('grid').dataset.state = 'error';
  });
}

function colWidth() { return state.view.info.kind === 'strings' ? TEXT_W : state.view.widths.col; }
function hasTotals() { return state.view.info.kind !== 'strings'; }

function layout() {
  const { view } = state;
  const totalsW = hasTotals() ? view.widths.total : 0, totalsH = hasTotals() ? ROW_H : 0;
  $('spacer').style.width = (view.widths.label + view.size.cols * colWidth() + totalsW) + 'px';
  $('spacer').style.height = (ROW_H + view.size.rows * ROW_H + totalsH) + 'px';
}

export function format(v) {
  const { view } = state;
  return formatValue(v, view.info.kind === 'integers', view.decimals, view.format);
}

// The corner names the dimensions down and across: "REG \ COM".
function cornerText() {
  const { view } = state, dims = view.info.dims;
  const rowName = view.rows !== '-' && dims[view.rows - 1] ? dims[view.rows - 1].name : '';
  const colName = view.cols !== '-' && dims[view.cols - 1] ? dims[view.cols - 1].name : '';
  return rowName && colName ? rowName + ' \\ ' + colName : rowName || colName;
}

// Widens the columns to fit what the tiles hold (never narrows them while a
// view is shown, so that scrolling does not make columns jump).
function fitWidths(tiles) {
  const { view } = state, w = view.widths;
  const cells = [], heads = [], totals = [], labels = [];  // heads: bold, in a value column
  for (const t of tiles) {
    if (view.info.kind !== 'strings') for (let i = 0; i < t.cells.length; i++) cells.push(format(cellValue(t, i)));
    labels.push(...t.row_labels);
    if (t.col_totals) heads.push(...t.col_totals.map(format));
    if (t.row_totals) totals.push(...t.row_totals.map(format));
    heads.push(...t.col_labels);
  }
  totals.push(format(view.total), 'Total');
  labels.push('Total', cornerText());
  const fit = {
    label: Math.min(MAX_LABEL, textWidth(longest(labels), true)),
    col: Math.max(textWidth(longest(cells), false), textWidth(longest(heads), true)),
    total: textWidth(longest(totals), true),
  };
  let grew = false;
  for (const k of Object.keys(fit))
    if (fit[k] > w[k]) { w[k] = fit[k]; grew = true; }
  if (grew || !$('spacer').style.width) layout();
}

// The numbers' format changed: widths fit anew to what is held.
export function refit() {
  const { view } = state;
  if (!view || !view.size) return;
  view.widths = { label: MIN.label, col: MIN.col, total: MIN.total };
  fitWidths(Array.from(view.tiles.values()));
  layout();
  draw();
}

function shadeOf(v, scale) {
  if (typeof v !== 'number' || !scale) return '';
  const a = (0.55 * Math.abs(v) / scale).toFixed(3);
  return v >= 0 ? `rgba(59, 120, 194, ${a})` : `rgba(200, 70, 60, ${a})`;
}

let drawQueued = false;
export function queueDraw() {
  if (drawQueued) return;
  drawQueued = true;
  requestAnimationFrame(() => { drawQueued = false; draw(); });
}

// Draws what is in view, asking for the tiles it lacks.
export function draw() {
  const grid = $('grid'), layer = $('layer'), { view } = state;
  if (!view || !view.size) return;
  const W = grid.clientWidth, H = grid.clientHeight;
  layer.style.width = W + 'px';
  layer.style.height = H + 'px';
  const cw = colWidth(), totals = hasTotals();
  const LABEL_W = view.widths.label, TOTAL_W = view.widths.total;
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
  // Negative numbers stand out (in red).
  const sign = (text) => (textCls || !text.startsWith('-') ? '' : ' neg');
  // Of two files compared, rows and columns of one file only are marked.
  const onlyCls = (b, i, tile) => {
    const m = b && b.only ? b.only[i - Math.floor(i / tile) * tile] : '';
    return m ? ' only-' + m : '';
  };
  for (let r = r0; r < r1; r++) {
    const y = ROW_H + r * ROW_H - sy;
    const rowOnly = onlyCls(band(view.rowBands, r, TILE_R), r, TILE_R);
    for (let c = c0; c < c1; c++) {
      const x = cell(r, c);
      const only = rowOnly || onlyCls(band(view.colBands, c, TILE_C), c, TILE_C);
      const text = x ? format(x.v) : '…';
      put('cell' + textCls + (x ? '' : ' pending') + only + sign(text), LABEL_W + c * cw - sx, y, cw, text, (d) => {
        d.dataset.r = r;
        d.dataset.c = c;
        if (x && scale) d.style.background = shadeOf(x.v, scale);
      });
    }
    const rb = band(view.rowBands, r, TILE_R);
    const label = rb ? rb.labels[r - Math.floor(r / TILE_R) * TILE_R] : '';
    put('rlabel' + rowOnly, 0, y, LABEL_W, label, (d) => { d.dataset.r = r; d.title = label; });
    if (totals) {
      const text = rb ? format(rb.totals[r - Math.floor(r / TILE_R) * TILE_R]) : '';
      put('rtotal' + sign(text), totalX, y, TOTAL_W, text, (d) => { d.dataset.r = r; });
    }
  }
  for (let c = c0; c < c1; c++) {
    const x = LABEL_W + c * cw - sx;
    const cb = band(view.colBands, c, TILE_C);
    const label = cb ? cb.labels[c - Math.floor(c / TILE_C) * TILE_C] : '';
    put('clabel' + onlyCls(cb, c, TILE_C), x, 0, cw, label, (d) => { d.dataset.c = c; d.title = label; });
    if (totals) {
      const text = cb ? format(cb.totals[c - Math.floor(c / TILE_C) * TILE_C]) : '';
      put('ctotal' + sign(text), x, totalY, cw, text, (d) => { d.dataset.c = c; });
    }
  }
  put('corner', 0, 0, LABEL_W, cornerText());
  if (totals) {
    put('tcorner', totalX, 0, TOTAL_W, 'Total');
    put('tcorner', 0, totalY, LABEL_W, 'Total');
    const text = format(view.total);
    put('gtotal' + sign(text), totalX, totalY, TOTAL_W, text);
  }
  layer.textContent = '';
  layer.appendChild(frag);
  grid.dataset.state = missing || view.pending.size ? 'loading' : 'ready';
}
