// Opening files in har-viewer.html, the viewer in one HTML file: a file
// chosen or dropped on the page (two: the second compared with the first),
// or the files that har view --html put inside the page. The browser reads
// them a slice at a time; nothing is sent anywhere.
import { openFiles } from './client.js?token={{TOKEN}}';
import { $, state } from './state.js?token={{TOKEN}}';

// What har view --html put inside the page: {files: [{name, data}] with
// data in base64, rtol, atol} (the tolerances of a comparison).
function inside() {
  const el = document.getElementById('har-files');
  const got = el ? JSON.parse(el.textContent) : {};
  const tolerances = { rtol: got.rtol || 0, atol: got.atol || 0 };
  return { tolerances, files: (got.files || []).map((f) => {
    const text = atob(f.data);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return { name: f.name, data: new Blob([bytes]) };
  }) };
}

export function setUpOpening(loaded) {
  const base = $('open-base'), other = $('open-other');
  $('open').hidden = false;
  const within = inside();
  const open = async (files, tolerances = { rtol: 0, atol: 0 }) => {
    $('message').textContent = '';
    $('headers').dataset.state = 'loading';
    try {
      await openFiles(files.map((f) => ({ name: f.name, data: f.data || f })), tolerances);
    } catch (err) {
      // The page stays as it was before, ready for another file.
      $('message').textContent = err.message;
      $('headers').dataset.state = 'error';
      return;
    }
    state.view = null;
    state.generation++;
    $('title').textContent = 'Pick a header';
    $('desc').textContent = '';
    $('controls').hidden = true;
    history.replaceState(null, '', location.pathname + location.search);
    await loaded();
  };
  const chosen = () => {
    const files = [base.files[0], other.files[0]].filter(Boolean);
    if (base.files[0]) open(files);
  };
  base.addEventListener('change', chosen);
  other.addEventListener('change', chosen);
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dropping');
    const files = Array.from(e.dataTransfer.files).slice(0, 2);
    if (files.length) open(files);
  });
  if (within.files.length) open(within.files, within.tolerances);
}
