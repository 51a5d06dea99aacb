// A heat map of a window of the view on a canvas of its own (Chart.js has
// none): the cells in the middle, the row labels on the left and the column
// labels below (every k-th where they would not fit), and on the right a
// legend of the colour scale. Values of one sign get a sequential scale from
// the smallest to the largest (light to dark blue, or to dark red below
// zero), so that data far from zero still shows its spread; values of both
// signs, and differences, a diverging one around 0 (red, white, blue).
import { tickTexts } from './numbers.js?token={{TOKEN}}';

const BLUES = [[247, 251, 255], [198, 219, 239], [107, 174, 214], [33, 113, 181], [8, 48, 107]];
const REDS = [[255, 245, 240], [252, 187, 161], [251, 106, 74], [203, 24, 29], [103, 0, 13]];
const DIVERGING = [[178, 24, 43], [239, 138, 98], [247, 247, 247], [103, 169, 207], [33, 102, 172]];
const MISSING = [230, 230, 230];
const FONT = '12px system-ui, sans-serif', LEGEND_W = 86, GAP = 6, LABEL_H = 14;

function ramp(stops, t) {
  const x = Math.min(1, Math.max(0, t)) * (stops.length - 1), i = Math.min(stops.length - 2, Math.floor(x)), f = x - i;
  return stops[i].map((a, k) => Math.round(a + f * (stops[i + 1][k] - a)));
}

// The colour scale of values lo..hi: a function from a value to [r, g, b],
// and what the legend shows.
export function colourScale(lo, hi, diverging) {
  if (diverging || (lo < 0 && hi > 0)) {
    const m = Math.max(Math.abs(lo), Math.abs(hi)) || 1;
    return { scheme: 'diverging', lo: -m, hi: m, stops: DIVERGING, at: (v) => ramp(DIVERGING, (v + m) / (2 * m)) };
  }
  const span = hi - lo;
  if (hi <= 0 && lo < 0) {  // all below zero: darker the further from it
    return { scheme: 'sequential', lo, hi, stops: REDS.slice().reverse(), at: (v) => ramp(REDS, span ? (hi - v) / span : 1) };
  }
  return { scheme: 'sequential', lo, hi, stops: BLUES, at: (v) => ramp(BLUES, span ? (v - lo) / span : 1) };
}

// Where a cell sits: its row and column under a point of the canvas.
export function heatCellAt(map, x, y) {
  const r = Math.floor((y - map.y0) / map.cellH), c = Math.floor((x - map.x0) / map.cellW);
  return x >= map.x0 && y >= map.y0 && r >= 0 && c >= 0 && r < map.rows && c < map.cols ? { r, c } : null;
}

// Every k-th of n labels, k the least that leaves each room (at least
// `room` pixels a label, `cell` pixels a cell).
function thinned(n, cell, room) {
  const step = Math.max(1, Math.ceil(room / Math.max(cell, 1e-9)));
  const at = [];
  for (let i = 0; i < n; i += step) at.push(i);
  return at;
}

function clipText(ctx, text, width) {
  if (ctx.measureText(text).width <= width) return text;
  let s = text;
  while (s.length > 1 && ctx.measureText(s + '…').width > width) s = s.slice(0, -1);
  return s + '…';
}

// Draws tile t (its nr x nc cells, row by row; not finite: grey) with its
// labels filling the canvas. options: diverging, rowName, colName, format
// (a value as the table shows it). Gives what heatCellAt and the tests need.
export function drawHeatMap(canvas, t, options = {}) {
  const rows = t.nr, cols = t.nc, values = t.cells;
  const box = canvas.parentElement;
  const W = Math.max(1, box.clientWidth), H = Math.max(1, box.clientHeight);
  const dpr = window.devicePixelRatio || 1;
  canvas.width = Math.round(W * dpr);
  canvas.height = Math.round(H * dpr);
  canvas.style.width = W + 'px';
  canvas.style.height = H + 'px';
  const ctx = canvas.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.font = FONT;
  let lo = Infinity, hi = -Infinity;
  for (let i = 0; i < rows * cols; i++) {
    const v = values[i];
    if (Number.isFinite(v)) { lo = Math.min(lo, v); hi = Math.max(hi, v); }
  }
  if (lo > hi) lo = hi = 0;
  const scale = colourScale(lo, hi, !!options.diverging);
  // Room for the labels: the widest row label (at most a fifth of the
  // width), the column labels turned upright below.
  const rowLabels = t.row_labels || [], colLabels = t.col_labels || [];
  const widest = (labels) => labels.reduce((w, l) => Math.max(w, ctx.measureText(l).width), 0);
  const labelW = Math.min(W / 5, Math.max(widest(rowLabels), ctx.measureText(options.rowName || '').width)) + GAP;
  const colLabelH = Math.min(H / 4, widest(colLabels)) + GAP;
  const x0 = Math.ceil(labelW + GAP), y0 = LABEL_H + GAP;
  const plotW = Math.max(1, W - x0 - LEGEND_W - GAP), plotH = Math.max(1, H - y0 - colLabelH - LABEL_H - GAP);
  const cellW = plotW / cols, cellH = plotH / rows;
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, W, H);
  // The cells: one pixel each, stretched without smoothing.
  const img = new ImageData(cols, rows);
  for (let i = 0; i < rows * cols; i++) {
    const v = values[i];
    img.data.set([...(Number.isFinite(v) ? scale.at(v) : MISSING), 255], i * 4);
  }
  const cells = document.createElement('canvas');
  cells.width = cols;
  cells.height = rows;
  cells.getContext('2d').putImageData(img, 0, 0);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(cells, x0, y0, plotW, plotH);
  // The labels, thinned where they would overlap.
  ctx.fillStyle = '#222';
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'right';
  const rowAt = thinned(rows, cellH, LABEL_H);
  for (const r of rowAt) ctx.fillText(clipText(ctx, rowLabels[r] || '', labelW - GAP), x0 - GAP, y0 + (r + 0.5) * cellH);
  const colAt = thinned(cols, cellW, LABEL_H);
  ctx.save();
  for (const c of colAt) {
    ctx.setTransform(dpr, 0, 0, dpr, (x0 + (c + 0.5) * cellW) * dpr, (y0 + plotH + GAP) * dpr);
    ctx.rotate(-Math.PI / 2);
    ctx.fillText(clipText(ctx, colLabels[c] || '', colLabelH - GAP), 0, 0);
  }
  ctx.restore();
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  // The dimensions' names: the rows' above their labels, the columns' below.
  ctx.font = 'bold ' + FONT;
  ctx.textAlign = 'left';
  if (options.rowName) ctx.fillText(options.rowName, GAP, LABEL_H / 2 + 2);
  if (options.colName) {
    ctx.textAlign = 'center';
    ctx.fillText(options.colName, x0 + plotW / 2, H - LABEL_H / 2 - 2);
  }
  // The legend: the scale from its highest (top) to its lowest value.
  ctx.font = FONT;
  const lx = W - LEGEND_W + GAP, barW = 14, barH = plotH;
  for (let y = 0; y < barH; y++) {
    const v = scale.hi - (y / Math.max(barH - 1, 1)) * (scale.hi - scale.lo);
    ctx.fillStyle = `rgb(${scale.at(v).join(',')})`;
    ctx.fillRect(lx, y0 + y, barW, 1);
  }
  ctx.strokeStyle = '#999';
  ctx.strokeRect(lx + 0.5, y0 + 0.5, barW - 1, barH - 1);
  ctx.fillStyle = '#222';
  ctx.textAlign = 'left';
  const ticks = scale.scheme === 'diverging' ? [scale.hi, 0, scale.lo] : [scale.hi, (scale.hi + scale.lo) / 2, scale.lo];
  const legend = tickTexts(ticks);
  ticks.forEach((v, i) => {
    const y = y0 + (scale.hi === scale.lo ? i / 2 : (scale.hi - v) / (scale.hi - scale.lo)) * barH;
    ctx.fillText(legend[i], lx + barW + 4, Math.min(Math.max(y, y0 + 6), y0 + barH - 6));
  });
  return {
    rows, cols, x0, y0, cellW, cellH, scheme: scale.scheme, lo: scale.lo, hi: scale.hi, legend,
    rowLabels: rowAt.map((r) => rowLabels[r]), colLabels: colAt.map((c) => colLabels[c]),
  };
}
