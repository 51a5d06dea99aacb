// The view shown as a chart: a line chart of its rows over its columns when
// the columns are ordered (numbered, as a dimension without element names
// is, or labelled like years), a grouped bar chart otherwise (a line drawn
// from "dom" to "imp" would say they are in an order), a heat map for a
// view larger than 30 x 30. Lines and bars are
// drawn by Chart.js (built into the program, loaded the first time a chart
// is shown), the heat map by heatmap.js. A chart holds the first 100 series
// (rows) and 1000 points (columns); the page says so when there are more.
import { getJson, getWindow, TOKEN } from './client.js?token={{TOKEN}}';
import { drawHeatMap, heatCellAt } from './heatmap.js?token={{TOKEN}}';
import { axisValue, cellValue, formatValue } from './numbers.js?token={{TOKEN}}';
import { $, comparing, state, viewParams } from './state.js?token={{TOKEN}}';

export const MAX_SERIES = 100, MAX_POINTS = 1000, HEAT_ROWS = 1000;
const KINDS = ['line', 'bar', 'heat'];

let library = null;

function chartLibrary() {
  if (!library && window.Chart) library = Promise.resolve(window.Chart);  // in the page (har-viewer.html)
  if (!library) {
    library = new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = 'chart.min.js?token=' + encodeURIComponent(TOKEN);
      s.onload = () => (window.Chart ? resolve(window.Chart) : reject(new Error('Chart.js did not load')));
      s.onerror = () => {
        library = null;
        reject(new Error('this har was built without Chart.js (Debian package libjs-chart.js): tables only'));
      };
      document.head.appendChild(s);
    });
  }
  return library;
}

// Whether labels are in an order a line may follow: positions 1, 2, ...
// (a dimension without element names) or years, e.g. 2020, 2021 or y2020.
export function ordered(labels) {
  if (!labels.length) return false;
  if (labels.every((l, i) => l === String(i + 1))) return true;
  return labels.every((l) => /^[A-Za-z_]{0,2}(1[5-9]|2[0-9])\d\d$/.test(l.trim()));
}

// The kind of chart that suits a view of that size and column labels.
export function autoKind(rows, cols, colLabels) {
  if (rows > 30 && cols > 30) return 'heat';
  return ordered(colLabels) ? 'line' : 'bar';
}

export function chartKindValid(kind) { return KINDS.includes(kind); }

function palette(i) { return `hsl(${(i * 137.508) % 360}, 62%, 45%)`; }

// Takes the chart off the page (a new view, or back to the table).
export function dropChart() {
  const { view } = state;
  if (view && view.chartObj) {
    view.chartObj.destroy();
    view.chartObj = null;
  }
  if (view) view.heat = null;
  $('chart-tip').hidden = true;
}

function showTip(x, y, text) {
  const tip = $('chart-tip');
  tip.textContent = text;
  tip.hidden = false;
  const box = $('chartbox');
  tip.style.left = Math.min(x + 12, box.clientWidth - tip.offsetWidth - 4) + 'px';
  tip.style.top = Math.max(y - tip.offsetHeight - 8, 0) + 'px';
}

function valueText(v) {
  const { view } = state;
  return formatValue(v, view.info.kind === 'integers', view.decimals, view.format);
}

function dimName(d) {
  const dims = state.view.info.dims;
  return d !== '-' && dims[d - 1] ? dims[d - 1].name : '';
}

// Shows the view as a chart of view.chart's kind ('auto': the one that
// suits it, then kept in the address).
export async function showChart(onKind) {
  const { view } = state, gen = state.generation;
  const started = performance.now();
  dropChart();
  $('grid').hidden = true;
  $('chartbox').hidden = false;
  $('chartbox').dataset.state = 'loading';
  $('chart-note').textContent = '';
  const ask = (nr, nc) => {
    const p = viewParams(new URLSearchParams({ name: view.info.name }));
    p.set('r0', 0);
    p.set('nr', nr);
    p.set('c0', 0);
    p.set('nc', nc);
    return comparing() ? getJson('api/slice', p) : getWindow(p);
  };
  try {
    let t = await ask(view.chart === 'heat' ? HEAT_ROWS : MAX_SERIES, MAX_POINTS);
    if (gen !== state.generation) return;
    if (view.chart === 'auto') {
      view.chart = autoKind(t.rows, t.cols, t.col_labels);
      onKind();
    }
    if (view.chart === 'heat' && t.nr < Math.min(t.rows, HEAT_ROWS)) t = await ask(HEAT_ROWS, MAX_POINTS);
    if (gen !== state.generation) return;
    // Drawn from the numbers as they came; a hover label shows a cell as
    // the table does.
    view.chartTile = t;
    let rows = null;
    if (view.chart !== 'heat') {
      rows = [];
      for (let r = 0; r < t.nr; r++) {
        const row = new Array(t.nc);
        for (let c = 0; c < t.nc; c++) {
          const x = t.cells[r * t.nc + c];
          row[c] = Number.isFinite(x) ? x : null;
        }
        rows.push(row);
      }
    }
    view.chartData = { kind: view.chart, series: t.row_labels, points: t.col_labels, values: rows };
    const notes = [];
    const limit = view.chart === 'heat' ? HEAT_ROWS : MAX_SERIES;
    if (t.rows > limit) notes.push(`shows the first ${limit} ${view.chart === 'heat' ? 'rows' : 'series'} of ${t.rows}`);
    if (t.cols > MAX_POINTS) notes.push(`the first ${MAX_POINTS} points of ${t.cols}`);
    let kind = view.chart;
    if (kind === 'line' && !ordered(t.col_labels)) {
      kind = 'bar';
      notes.push(`shows bars: ${dimName(view.cols) || 'the columns'} has no order for a line to follow`);
    }
    $('chart-note').textContent = notes.length ? 'The chart ' + notes.join(' and ') + '.' : '';
    if (view.chart === 'heat') {
      $('chart-canvas').hidden = true;
      $('heat-canvas').hidden = false;
      view.heat = drawHeatMap($('heat-canvas'), t, heatOptions());
    } else {
      $('heat-canvas').hidden = true;
      $('chart-canvas').hidden = false;
      const Chart = await chartLibrary();
      if (gen !== state.generation) return;
      const drawing = performance.now();
      view.chartObj = lineOrBar(Chart, kind, t, rows);
      view.chartTimes = { total: performance.now() - started, draw: performance.now() - drawing };
    }
    $('chartbox').dataset.state = 'ready';
  } catch (err) {
    if (gen !== state.generation) return;
    $('message').textContent = err.message;
    $('chartbox').dataset.state = 'error';
  }
}

function lineOrBar(Chart, kind, t, rows) {
  const { view } = state;
  const many = t.nc > 60;
  const datasets = rows.map((data, i) => ({
    label: t.row_labels[i], data, borderColor: palette(i), backgroundColor: palette(i),
    borderWidth: kind === 'line' ? 1.5 : 0, pointRadius: many ? 0 : 2, pointHitRadius: 4, spanGaps: false,
  }));
  const title = view.info.name + (view.info.description ? ' – ' + view.info.description : '');
  return new Chart($('chart-canvas'), {
    type: kind,
    data: { labels: t.col_labels, datasets },
    options: {
      animation: false, responsive: true, maintainAspectRatio: false, normalized: true,
      interaction: { mode: 'nearest', intersect: kind === 'bar' },
      scales: {
        x: { title: { display: !!dimName(view.cols), text: dimName(view.cols) } },
        y: { title: { display: true, text: view.info.name },
             ticks: { callback: (v) => axisValue(v) } },
      },
      plugins: {
        title: { display: true, text: title, font: { size: 14 } },
        // A click on a series' name hides it (and shows it again).
        legend: { display: t.nr <= 20, title: { display: !!dimName(view.rows), text: dimName(view.rows) } },
        tooltip: {
          enabled: false,
          external: ({ tooltip }) => {
            if (!tooltip.opacity || !tooltip.dataPoints || !tooltip.dataPoints.length) {
              $('chart-tip').hidden = true;
              return;
            }
            const p = tooltip.dataPoints[0];
            showTip(tooltip.caretX, tooltip.caretY,
              `${t.row_labels[p.datasetIndex]} · ${t.col_labels[p.dataIndex]}: ` +
              valueText(cellValue(t, p.datasetIndex * t.nc + p.dataIndex)));
          },
        },
      },
    },
  });
}

// A difference or a change is coloured around 0 whatever its signs.
function heatOptions() {
  const { view } = state;
  return {
    diverging: comparing() && (view.cmp === 'diff' || view.cmp === 'pct'),
    rowName: dimName(view.rows), colName: dimName(view.cols), format: valueText,
  };
}

function heatHover(e) {
  const { view } = state;
  if (!view || !view.heat) return;
  const at = heatCellAt(view.heat, e.offsetX, e.offsetY);
  if (!at) {
    $('chart-tip').hidden = true;
    return;
  }
  const t = view.chartTile;
  const rows = dimName(view.rows), cols = dimName(view.cols);
  showTip(e.offsetX, e.offsetY,
    `${rows ? rows + ' ' : ''}${t.row_labels[at.r]} · ${cols ? cols + ' ' : ''}${t.col_labels[at.c]}: ` +
    valueText(cellValue(t, at.r * t.nc + at.c)));
}

// Saves the chart as NAME.png, on white.
function downloadPng() {
  const { view } = state;
  const src = view.chart === 'heat' ? $('heat-canvas') : $('chart-canvas');
  const out = document.createElement('canvas');
  out.width = src.width;
  out.height = src.height;
  const ctx = out.getContext('2d');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, out.width, out.height);
  ctx.drawImage(src, 0, 0);
  out.toBlob((blob) => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = view.info.name.replace(/[^A-Za-z0-9_-]/g, '_') + '.png';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  }, 'image/png');
}

export function setUpCharts() {
  $('heat-canvas').addEventListener('mousemove', heatHover);
  $('heat-canvas').addEventListener('mouseleave', () => { $('chart-tip').hidden = true; });
  $('png').addEventListener('click', (e) => {
    e.preventDefault();
    downloadPng();
  });
  window.addEventListener('resize', () => {
    const { view } = state;
    if (view && view.heat && view.chartTile) {
      view.heat = drawHeatMap($('heat-canvas'), view.chartTile, heatOptions());
    }
  });
}
