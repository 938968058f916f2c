// Packs the page's folder: the page's own files as they are, the worker's
// code with the module's glue inside one function (the page starts the
// worker from its text: a page opened from a folder may not load a worker
// or a .wasm file by name), and the module's bytes as a script.
// node pack.js PAGE_SOURCES GLUE_JS WASM OUT_DIR
'use strict';
const fs = require('fs');
const path = require('path');

const [src, glue, wasm, out] = process.argv.slice(2);
fs.rmSync(out, {recursive: true, force: true});
fs.mkdirSync(out, {recursive: true});
for (const f of ['index.html', 'style.css', 'page.js'])
  fs.copyFileSync(path.join(src, f), path.join(out, f));
fs.writeFileSync(path.join(out, 'worker.js'),
  '// The worker, started by page.js from this function\'s text.\n' +
  'function bondconvWorker() {\n' + fs.readFileSync(glue, 'utf8') + '\n' +
  fs.readFileSync(path.join(src, 'worker.js'), 'utf8') + '}\n');
fs.writeFileSync(path.join(out, 'bondconv.wasm.js'),
  '// The converters\' WebAssembly module, base64.\nvar bondconvWasm = "' +
  fs.readFileSync(wasm).toString('base64') + '";\n');
