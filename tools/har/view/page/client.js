// Requests to the server: JSON answers, and windows of an array in the
// binary form. Every request carries the token the page was opened with in
// its query (the server refuses a request line without it).

export const TOKEN = new URLSearchParams(location.search).get('token') || '';

async function refusal(res) {
  const body = await res.json().catch(() => ({ error: res.statusText }));
  return new Error(body.error || res.statusText);
}

function withToken(path, params) {
  const p = new URLSearchParams(params);
  p.set('token', TOKEN);
  return path + '?' + p.toString();
}

export async function getJson(path, params) {
  const res = await fetch(withToken(path, params));
  if (!res.ok) throw await refusal(res);
  return res.json();
}

const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

// A window of an array in the binary form, far cheaper than its cells as
// JSON text: 4 bytes (little-endian) giving the length of the JSON part, the
// JSON part (labels, totals, "cell_type"), zeros up to a multiple of 8 bytes,
// then the cells row by row as little-endian float32 or float64. Gives the
// JSON part with its cells as a typed array.
export async function getWindow(params) {
  params.set('format', 'binary');
  const res = await fetch(withToken('api/slice', params));
  if (!res.ok) throw await refusal(res);
  const buf = await res.arrayBuffer();
  const n = buf.byteLength >= 4 ? new DataView(buf).getUint32(0, true) : Infinity;
  if (4 + n > buf.byteLength) throw new Error('a window came cut short');
  const t = JSON.parse(new TextDecoder().decode(new Uint8Array(buf, 4, n)));
  const at = Math.ceil((4 + n) / 8) * 8, count = t.nr * t.nc;
  const f32 = t.cell_type === 'f32', size = f32 ? 4 : 8;
  if (at + count * size > buf.byteLength) throw new Error('a window came cut short');
  if (LITTLE_ENDIAN) {
    t.cells = f32 ? new Float32Array(buf, at, count) : new Float64Array(buf, at, count);
  } else {
    const d = new DataView(buf, at);
    t.cells = f32 ? new Float32Array(count) : new Float64Array(count);
    for (let i = 0; i < count; i++) t.cells[i] = f32 ? d.getFloat32(i * 4, true) : d.getFloat64(i * 8, true);
  }
  t.stored = f32;
  return t;
}
