// What the page holds: the file's headers and the view shown.

export const state = {
  headers: [],     // {name, type, kind, description, dims, history}
  view: null,      // the header shown and how
  generation: 0,   // bumped on every change of view; late answers are dropped
  compare: null,   // two files compared: {base, other} (their paths)
  marks: {},       // how each header differs between them, by name
  changes: {},     // of those whose values differ, the largest change in percent (null: from 0)
};

// Whether the header shown is compared cell by cell (in both files, of one
// type and rank).
export function comparing() {
  const { view } = state;
  return !!(view && view.info.in === 'both' && view.info.comparable);
}

export const $ = (id) => document.getElementById(id);

// The query parameters of the view shown: rows, columns and fixed elements.
export function viewParams(p) {
  const { view } = state;
  if (comparing()) p.set('compare', view.cmp);
  else if (view.info.in === 'other' || (view.info.in === 'both' && view.cmp === 'other')) p.set('file', 'other');
  if (view.info.kind === 'strings') return p;
  p.set('rows', view.rows);
  p.set('cols', view.cols);
  for (const [d, e] of view.where) p.append('where', d + '=' + e);
  return p;
}

export function dimsText(dims) {
  if (dims.length === 0) return '1';
  const sizes = dims.map((d) => d.size).join('*');
  const sets = dims.some((d) => d.set) ? '  ' + dims.map((d) => d.set || '-').join('*') : '';
  return sizes + sets;
}
