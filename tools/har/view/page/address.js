// The address of a view, kept after the '#':
// #h=NAME&rows=D&cols=D&where=D=ELEMENT...&dec=N&fmt=sig|sci&shade=1&chart=line|bar|heat
// &cmp=base|other|diff|pct (dimensions 1-based; no chart: the table; cmp: of
// two files compared, which values are shown).
import { comparing, state, viewParams } from './state.js?token={{TOKEN}}';

export function readAddress() {
  const p = new URLSearchParams(location.hash.slice(1));
  return {
    name: p.get('h'), rows: p.get('rows'), cols: p.get('cols'), where: p.getAll('where'),
    dec: p.get('dec'), fmt: p.get('fmt'), shade: p.has('shade') ? p.get('shade') === '1' : null, chart: p.get('chart'), cmp: p.get('cmp'),
  };
}

export function writeAddress() {
  const { view } = state;
  if (!view) return;
  const p = new URLSearchParams();
  p.set('h', view.info.name);
  viewParams(p);
  p.set('dec', String(view.decimals));
  if (view.format !== 'fixed') p.set('fmt', view.format);
  if (view.shade) p.set('shade', '1');
  else if (comparing()) p.set('shade', '0');  // on unless said otherwise
  if (view.chart && view.chart !== 'auto') p.set('chart', view.chart);
  if (view.info.in === 'both') p.set('cmp', view.cmp);
  history.replaceState(null, '', location.pathname + location.search + '#' + p.toString());
}
