// Requests to the server: JSON answers, and windows of an array in the
// binary form. Every request carries the token the page was opened with in
// its query (the server refuses a request line without it). In
// har-viewer.html (the page in one file) the same requests go to the
// viewer's WebAssembly module in a worker instead, which answers them as the
// server would: nothing leaves the machine.

export const TOKEN = new URLSearchParams(location.search).get('token') || '';
const WORKER_SCRIPT = document.getElementById('har-worker');
export const LOCAL = WORKER_SCRIPT !== null;

let worker = null, lastId = 0;
const waiting = new Map();

// Posts msg to the worker (started on the first call from the text of the
// page's script element) and gives its answer.
function ask(msg) {
  if (!worker) {
    const url = URL.createObjectURL(new Blob([WORKER_SCRIPT.textContent], { type: 'text/javascript' }));
    worker = new Worker(url);
    worker.onmessage = (e) => {
      const done = waiting.get(e.data.id);
      waiting.delete(e.data.id);
      // A module that stopped (out of memory) goes; the next file opened
      // starts another.
      if (e.data.fatal) stopWorker();
      if (done) done(e.data);
    };
    worker.onerror = (e) => {
      e.preventDefault();
      const error = 'the viewer stopped: ' + (e.message || 'an error') + '; open the file again';
      for (const done of waiting.values()) done({ error });
      stopWorker();
    };
  }
  return new Promise((resolve) => {
    const id = ++lastId;
    waiting.set(id, resolve);
    worker.postMessage({ id, ...msg });
  });
}

function stopWorker() {
  worker.terminate();
  worker = null;
  waiting.clear();
}

// Opens files ([{name, data: File or Blob}], the second compared with the
// first within tolerances {rtol, atol}) in the worker; throws the error har
// would give.
export async function openFiles(files, tolerances) {
  const r = await ask({ op: 'open', files, ...tolerances });
  if (r.error) throw new Error(r.error);
}

// One request, answered by the server or by the worker as a Response.
async function request(path, params) {
  if (!LOCAL) return fetch(withToken(path, params));
  const r = await ask({ op: 'get', route: path.replace(/^api\//, ''), params: Array.from(params) });
  if (r.error) throw new Error(r.error);
  const headers = { 'Content-Type': r.type };
  if (r.filename) headers['Content-Disposition'] = 'attachment; filename="' + r.filename + '"';
  return new Response(r.body, { status: r.status, headers });
}

// The link a that downloads the CSV of a view: the server's address, or in
// har-viewer.html the worker's answer saved on a click.
export function csvLink(a, params) {
  if (!LOCAL) {
    a.href = withToken('api/csv', params);
    return;
  }
  a.href = '#';
  a.onclick = async (e) => {
    e.preventDefault();
    const res = await request('api/csv', params).catch((err) => err);
    if (!(res instanceof Response) || !res.ok) {
      document.getElementById('message').textContent = (res instanceof Response ? await refusal(res) : res).message;
      return;
    }
    const name = /filename="([^"]*)"/.exec(res.headers.get('Content-Disposition') || '');
    const save = document.createElement('a');
    save.href = URL.createObjectURL(await res.blob());
    save.download = name ? name[1] : 'view.csv';
    save.click();
    setTimeout(() => URL.revokeObjectURL(save.href), 1000);
  };
}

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
  const res = await request(path, params);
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
  const res = await request('api/slice', params);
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
