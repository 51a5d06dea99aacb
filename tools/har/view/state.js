// What the page holds: the file's headers and the view shown.

export const state = {
  headers: [],     // {name, type, kind, description, dims, history}
  view: null,      // the header shown and how
  generation: 0,   // bumped on every change of view; late answers are dropped
};

export const $ = (id) => document.getElementById(id);

// The query parameters of the view shown: rows, columns and fixed elements.
export function viewParams(p) {
  const { view } = state;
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
