// A heat map of a window of the view on a canvas of its own (Chart.js has
// none): a cell's colour grows with its size, blue above zero and red below,
// as the table's shading.

// Where a cell sits: its row and column under a point of the canvas.
export function heatCellAt(map, x, y) {
  const r = Math.floor(y / map.cellH), c = Math.floor(x / map.cellW);
  return r >= 0 && c >= 0 && r < map.rows && c < map.cols ? { r, c } : null;
}

// Draws the rows x cols values (row by row, any array; not finite: grey)
// filling the canvas. Gives what heatCellAt needs.
export function drawHeatMap(canvas, values, rows, cols) {
  const box = canvas.parentElement;
  const W = Math.max(1, box.clientWidth), H = Math.max(1, box.clientHeight);
  const dpr = window.devicePixelRatio || 1;
  canvas.width = Math.round(W * dpr);
  canvas.height = Math.round(H * dpr);
  canvas.style.width = W + 'px';
  canvas.style.height = H + 'px';
  let scale = 0;
  for (let i = 0; i < rows * cols; i++) if (Math.abs(values[i]) > scale) scale = Math.abs(values[i]);
  // One pixel a cell, then stretched without smoothing.
  const img = new ImageData(cols, rows);
  for (let i = 0; i < rows * cols; i++) {
    const v = values[i], at = i * 4;
    if (!Number.isFinite(v)) {
      img.data.set([230, 230, 230, 255], at);
      continue;
    }
    const a = scale ? Math.abs(v) / scale : 0;
    const [r, g, b] = v >= 0 ? [59, 120, 194] : [200, 70, 60];
    img.data.set([255 - a * (255 - r), 255 - a * (255 - g), 255 - a * (255 - b), 255], at);
  }
  const cells = document.createElement('canvas');
  cells.width = cols;
  cells.height = rows;
  cells.getContext('2d').putImageData(img, 0, 0);
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(cells, 0, 0, canvas.width, canvas.height);
  return { rows, cols, cellW: W / cols, cellH: H / rows, scale };
}
