// The controls above the table: which dimensions go down and across, an
// element or the sum for each of the others, decimals and shading.
import { writeAddress } from './address.js?token={{TOKEN}}';
import { getJson } from './client.js?token={{TOKEN}}';
import { markOpen } from './list.js?token={{TOKEN}}';
import { chartKindValid, dropChart } from './charts.js?token={{TOKEN}}';
import { $, dimsText, state } from './state.js?token={{TOKEN}}';
import { FORMATS } from './numbers.js?token={{TOKEN}}';
import { refit, restart } from './table.js?token={{TOKEN}}';

// Shows header name, in the view the address gives (or null: the usual one).
export async function openHeader(name, address) {
  let info;
  try {
    info = await getJson('api/header', new URLSearchParams({ name }));
  } catch (err) {
    $('message').textContent = err.message;
    return;
  }
  const rank = info.dims.length;
  const prev = state.view;
  const view = {
    info, rows: rank >= 1 ? '1' : '-', cols: rank >= 2 ? '2' : '-', where: new Map(),
    decimals: prev ? prev.decimals : 2, format: prev ? prev.format : 'fixed', shade: prev ? prev.shade : false,
    // Charts stay on from one header to the next, of the kind that suits it.
    chart: prev && prev.chart && info.kind !== 'strings' ? 'auto' : null,
    // Two files: the difference where the header can be compared, else BASE.
    cmp: info.comparable ? 'diff' : 'base',
  };
  if (info.comparable && !prev) view.shade = true;
  if (info.kind === 'integers') view.decimals = 0;
  if (address) {
    if (address.rows) view.rows = address.rows;
    if (address.cols) view.cols = address.cols;
    for (const w of address.where) {
      const eq = w.indexOf('=');
      if (eq > 0) view.where.set(w.slice(0, eq), w.slice(eq + 1));
    }
    if (address.dec !== null && address.dec !== '') view.decimals = Number(address.dec);
    if (FORMATS.includes(address.fmt)) view.format = address.fmt;
    if (address.shade !== null) view.shade = address.shade;
    else if (info.comparable) view.shade = true;
    view.chart = chartKindValid(address.chart) && info.kind !== 'strings' ? address.chart : null;
    if (['base', 'other', 'diff', 'pct'].includes(address.cmp) && (info.comparable || ['base', 'other'].includes(address.cmp)))
      view.cmp = address.cmp;
  }
  dropChart();  // the chart of the view shown before goes with it
  state.view = view;
  $('title').textContent = info.name + '  ' + info.type + '  ' + dimsText(info.dims) +
    (info.in === 'base' ? '  (only in BASE)' : info.in === 'other' ? '  (only in OTHER)' : '');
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
  const { view } = state, { info } = view;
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
  $('format').value = view.format;
  $('shade').checked = view.shade;
  $('show-box').hidden = info.kind === 'strings';
  $('show').value = view.chart || '';
  $('png').hidden = !view.chart;
  $('compare-box').hidden = info.in !== 'both';
  for (const o of $('compare').options) o.disabled = !info.comparable && (o.value === 'diff' || o.value === 'pct');
  $('compare').value = view.cmp;
}

function pickDim(which, value) {
  const { view } = state;
  const other = which === 'rows' ? 'cols' : 'rows';
  if (value !== '-' && value === view[other]) view[other] = view[which];  // swap
  view[which] = value;
  view.where.delete(view.rows);
  view.where.delete(view.cols);
  buildControls();
  restart();
}

export function setUpControls() {
  $('rows').addEventListener('change', () => pickDim('rows', $('rows').value));
  $('cols').addEventListener('change', () => pickDim('cols', $('cols').value));
  const numbers = () => {
    const n = Number($('decimals').value);
    state.view.decimals = Number.isInteger(n) && n >= 0 && n <= 12 ? n : 2;
    state.view.format = FORMATS.includes($('format').value) ? $('format').value : 'fixed';
    writeAddress();
    refit();
  };
  $('decimals').addEventListener('change', numbers);
  $('format').addEventListener('change', numbers);
  $('compare').addEventListener('change', () => {
    state.view.cmp = $('compare').value;
    restart();
  });
  $('show').addEventListener('change', () => {
    state.view.chart = $('show').value || null;
    $('png').hidden = !state.view.chart;
    restart();
  });
  $('shade').addEventListener('change', () => {
    state.view.shade = $('shade').checked;
    writeAddress();
    refit();
  });
}
