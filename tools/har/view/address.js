// The address of a view, kept after the '#':
// #h=NAME&rows=D&cols=D&where=D=ELEMENT...&dec=N&shade=1&chart=line|bar|heat
// (dimensions 1-based; no chart: the table).
import { state, viewParams } from './state.js?token={{TOKEN}}';

export function readAddress() {
  const p = new URLSearchParams(location.hash.slice(1));
  return {
    name: p.get('h'), rows: p.get('rows'), cols: p.get('cols'), where: p.getAll('where'),
    dec: p.get('dec'), shade: p.get('shade') === '1', chart: p.get('chart'),
  };
}

export function writeAddress() {
  const { view } = state;
  if (!view) return;
  const p = new URLSearchParams();
  p.set('h', view.info.name);
  viewParams(p);
  p.set('dec', String(view.decimals));
  if (view.shade) p.set('shade', '1');
  if (view.chart && view.chart !== 'auto') p.set('chart', view.chart);
  history.replaceState(null, '', location.pathname + location.search + '#' + p.toString());
}
