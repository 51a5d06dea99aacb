// The worker of har-viewer.html: the viewer's requests answered by the
// WebAssembly module (viewmodule_wasm.cpp), whose script comes before this
// one. The files are mounted read-only as /in/0/NAME and /in/1/NAME from
// File or Blob objects and read a slice at a time, never copied whole.
// Messages in: {id, op: 'open', files: [{name, data}], rtol, atol} and
// {id, op: 'get', route, params: [[name, value], ...]}; out: {id, error,
// fatal (the module stopped)} and
// {id, status, type, filename, body (an ArrayBuffer)}.
'use strict';

const ready = createHarModule().then((m) => {
  blockReads(m.FS.filesystems.WORKERFS);
  return m;
});
let mounted = [];

// Each read of WORKERFS is a synchronous read of a slice of the File, whose
// cost is mostly the call: the library's many small reads of a header's
// records are served from the last block of 1 MiB read of each file, larger
// reads straight from the file.
const BLOCK = 1 << 20;
let blocks = new Map();  // Blob -> {start, bytes}
function blockReads(fs) {
  const reader = () => fs.reader || (fs.reader = new FileReaderSync());
  const slice = (blob, start, end) => new Uint8Array(reader().readAsArrayBuffer(blob.slice(start, end)));
  fs.stream_ops.read = (stream, buffer, offset, length, position) => {
    const blob = stream.node.contents, size = stream.node.size;
    if (position >= size) return 0;
    const end = Math.min(size, position + length);
    if (end - position >= BLOCK) {
      buffer.set(slice(blob, position, end), offset);
      return end - position;
    }
    for (let at = position; at < end;) {
      let b = blocks.get(blob);
      if (!b || at < b.start || at >= b.start + b.bytes.length) {
        const start = at - (at % BLOCK);
        b = { start, bytes: slice(blob, start, Math.min(size, start + BLOCK)) };
        blocks.set(blob, b);
      }
      const n = Math.min(end - at, b.start + b.bytes.length - at);
      buffer.set(b.bytes.subarray(at - b.start, at - b.start + n), offset + (at - position));
      at += n;
    }
    return end - position;
  };
}

function open(m, files, rtol, atol) {
  for (const dir of mounted) {
    m.FS.unmount(dir);
    m.FS.rmdir(dir);
  }
  mounted = [];
  blocks = new Map();
  const paths = ['', ''];
  files.forEach((f, i) => {
    const dir = '/in/' + i;
    m.FS.mkdirTree(dir);
    m.FS.mount(m.FS.filesystems.WORKERFS, { blobs: [{ name: f.name, data: f.data }] }, dir);
    mounted.push(dir);
    paths[i] = dir + '/' + f.name;
  });
  return m.ccall('har_view_open', 'string', ['string', 'string', 'number', 'number'], [...paths, rtol, atol]);
}

function get(m, route, params) {
  const enc = new TextEncoder();
  const parts = [];
  for (const [k, v] of params) parts.push(enc.encode(k), new Uint8Array(1), enc.encode(v), new Uint8Array(1));
  const size = parts.reduce((n, p) => n + p.length, 0);
  const at = m._malloc(size + 1);
  let o = at;
  for (const p of parts) {
    m.HEAPU8.set(p, o);
    o += p.length;
  }
  let status;
  try {
    status = m.ccall('har_view_request', 'number', ['string', 'number', 'number'], [route, at, size]);
  } finally {
    m._free(at);
  }
  const ptr = m._har_view_body(), n = m._har_view_size();
  const body = m.HEAPU8.slice(ptr, ptr + n).buffer;
  return {
    status, body,
    type: m.UTF8ToString(m._har_view_type()),
    filename: m.UTF8ToString(m._har_view_filename()),
  };
}

onmessage = async (e) => {
  const { id, op } = e.data;
  let m;
  try {
    m = await ready;
  } catch (err) {
    postMessage({ id, error: 'the viewer could not start: ' + err });
    return;
  }
  try {
    if (op === 'open') {
      postMessage({ id, error: open(m, e.data.files, e.data.rtol || 0, e.data.atol || 0) });
    } else {
      const r = get(m, e.data.route, e.data.params);
      postMessage({ id, ...r }, [r.body]);
    }
  } catch (err) {
    // The module's own errors come back as answers: what reaches here
    // stopped it (out of memory, say), and this worker with it.
    postMessage({ id, error: 'the viewer stopped: ' + String(err && err.message || err) + '; open the file again',
      fatal: true });
    close();
  }
};
