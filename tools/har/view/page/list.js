// The header list on the left: filtered by name or description, history
// headers in a section of their own (never marked when two files are
// compared: their dates always differ), moved through from the keyboard
// (up and down, Enter; "/" goes to the filter). Of two files compared, the
// list can put the headers whose values changed most first.
import { $, dimsText, state } from './state.js?token={{TOKEN}}';

let activeIndex = -1;
const MARK_TEXT = {
  'only-base': 'only in BASE', 'only-other': 'only in OTHER', shape: 'shape or sets differ', values: 'values differ',
};
let onOpen = () => {};

export function options() { return Array.from($('headers').querySelectorAll('li[role=option]')); }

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
  const mark = h.history ? '' : state.marks[h.name] || h.mark || '';
  if (state.compare) {
    li.dataset.mark = mark;
    const change = state.changes[h.name];
    add('mark', (MARK_TEXT[mark] || '') + (mark === 'values' ? ' ' + changeText(change) : ''));
  }
  add('description', h.description);
  li.addEventListener('click', () => {
    setActive(options().indexOf(li));
    onOpen(h.name);
  });
  return li;
}

// The largest change of a header's values, in percent: "(up to 12.5%)".
function changeText(change) {
  if (change === undefined) return '';
  if (change === null) return '(from 0)';
  const digits = change >= 100 ? 0 : change >= 1 ? 1 : 2;
  return `(up to ${change.toFixed(digits)}%)`;
}

// Most changed first: values that differ by their largest change, then
// headers of another shape or in one file only, then the same ones.
function changeRank(h) {
  const mark = state.marks[h.name] || h.mark || '';
  if (mark === 'values') {
    const c = state.changes[h.name];
    return c === null || c === undefined ? Infinity : c;
  }
  return mark === 'same' || mark === '' ? -2 : -1;
}

export function renderList() {
  const want = $('filter').value.trim().toLowerCase();
  const match = (h) => !want || h.name.toLowerCase().includes(want) || h.description.toLowerCase().includes(want);
  const list = $('headers');
  list.textContent = '';
  const plain = state.headers.filter((h) => !h.history && match(h));
  if (state.compare && $('sort').checked) plain.sort((a, b) => changeRank(b) - changeRank(a));
  const hist = state.headers.filter((h) => h.history && match(h));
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

export function setActive(i) {
  const opts = options();
  if (!opts.length) return;
  activeIndex = Math.max(0, Math.min(opts.length - 1, i));
  opts.forEach((li, k) => li.classList.toggle('active', k === activeIndex));
  opts[activeIndex].scrollIntoView({ block: 'nearest' });
}

export function markOpen() {
  const { view } = state;
  for (const li of options()) li.classList.toggle('open', !!view && li.dataset.name === view.info.name);
}

// Wires the filter box and the list; open(name) shows a header.
export function setUpList(open) {
  onOpen = open;
  $('filter').addEventListener('input', renderList);
  $('sort').addEventListener('change', renderList);
  document.addEventListener('keydown', (e) => {
    const t = e.target;
    const typing = t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA');
    if (e.key === '/' && !typing && !e.ctrlKey && !e.metaKey && !e.altKey) {
      e.preventDefault();
      $('filter').focus();
      $('filter').select();
    }
  });
  $('filter').addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'Enter') {
      e.preventDefault();
      $('headers').focus();
      setActive(0);
      if (e.key === 'Enter' && options().length) open(options()[0].dataset.name);
    }
  });
  $('headers').addEventListener('keydown', (e) => {
    const opts = options();
    if (e.key === 'ArrowDown') setActive(activeIndex + 1);
    else if (e.key === 'ArrowUp') setActive(activeIndex - 1);
    else if (e.key === 'Enter' && activeIndex >= 0 && opts[activeIndex]) open(opts[activeIndex].dataset.name);
    else return;
    e.preventDefault();
  });
}
