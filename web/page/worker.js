// The page's worker: runs the converters' WebAssembly module on the user's
// files, away from the page so that it stays responsive.  Packed after the
// module's glue (which defines BondConv) inside one function; the page
// starts it from that function's text, so nothing is fetched.
//
// From the page: {wasm} once (the module's bytes), then one task:
//   {task: 'list', files}
//   {task: 'convert', files, account, version, entries, index}
//   {task: 'recover', files, account, version, fromData}
// files are File objects; index, when given, is {name, bytes}: an index
// that takes the place of the file of that name (the recovered one).
// To the page: {kind: 'progress', done, total}, then one answer: what the
// module posted ('accounts', 'converted', 'recovered') with the files it
// made, or {kind: 'failed', status, text}: the lines the programs print.

let compiling = null;  // the module, compiled once from the bytes the page gave

// One fresh module per task: the programs' state starts as it does at a
// program's start, and a stop (exit status 1) leaves nothing behind.
async function runTask(t) {
  const compiled = await compiling;
  const bytes = [];
  let answer = null;
  const mod = await BondConv({
    instantiateWasm(imports, ready) {
      WebAssembly.instantiate(compiled, imports).then((instance) => ready(instance));
      return {};
    },
    // Both streams in one, byte for byte, in the order written.
    stdout: (b) => { if (b !== null) bytes.push(b); },
    stderr: (b) => { if (b !== null) bytes.push(b); },
    onPost(kind, json) {
      const message = Object.assign({kind}, JSON.parse(json));
      if (kind === 'progress') postMessage(message);
      else answer = message;
    },
  });
  const FS = mod.FS;
  FS.mkdir('/work');
  FS.chdir('/work');
  for (const f of t.files) {
    if (t.index && f.name === t.index.name) continue;
    FS.writeFile('/work/' + f.name, new Uint8Array(await f.arrayBuffer()));
  }
  if (t.index) FS.writeFile('/work/' + t.index.name, new Uint8Array(t.index.bytes));
  const started = performance.now();
  let status = 0;
  try {
    if (t.task === 'list') status = mod.ccall('web_list', 'number', [], []);
    else if (t.task === 'convert')
      status = mod.ccall('web_convert', 'number', ['string', 'number', 'number'], [t.account, t.version, t.entries]);
    else status = mod.ccall('web_recover', 'number', ['string', 'number', 'number'], [t.account, t.version, t.fromData ? 1 : 0]);
  } catch (e) {
    if (!e || e.name !== 'ExitStatus') throw e;
    status = e.status;
  }
  const seconds = (performance.now() - started) / 1000;
  const text = new TextDecoder().decode(new Uint8Array(bytes));
  const memory = mod.HEAP8 ? mod.HEAP8.length : 0;
  // A conversion that lost bonds still wrote its files (status 1, as the
  // programs do); any other stop offers nothing.
  if (!answer || (t.task === 'convert' && answer.status !== status)) {
    postMessage({kind: 'failed', status, text});
    return;
  }
  answer.text = text;
  answer.seconds = seconds;
  answer.memory = memory;
  const transfer = [];
  const take = (name) => {
    const data = FS.readFile('/work/' + name);
    transfer.push(data.buffer);
    return {name, bytes: data.buffer};
  };
  if (answer.kind === 'converted') {
    answer.outputs = answer.files.map(take);
    answer.table = table(answer.outputs[answer.files.indexOf('convert.json')].bytes);
    for (const column of Object.values(answer.table)) if (column.buffer) transfer.push(column.buffer);
  }
  if (answer.kind === 'recovered' && answer.status === 0) answer.output = take(answer.index);
  postMessage(answer, transfer);
}

// The bonds of the JSON export in columns, for the page's table, totals
// and chart: the export is the programs' own reading of each record.
function table(jsonBytes) {
  const bonds = JSON.parse(new TextDecoder().decode(new Uint8Array(jsonBytes))).bonds;
  const n = bonds.length;
  const serial = new Array(n), series = new Array(n), valueText = new Array(n), issueText = new Array(n);
  const value = new Float64Array(n), issue = new Int32Array(n);
  for (let i = 0; i < n; ++i) {
    const b = bonds[i];
    serial[i] = b.serial;
    series[i] = b.series;
    value[i] = typeof b.value === 'number' ? b.value : NaN;
    valueText[i] = String(b.value);
    if (b.issue_date) {
      const [y, m] = b.issue_date.split('-');
      issue[i] = +y * 100 + +m;
      issueText[i] = m + '/' + y;
    } else {
      issue[i] = -1;
      issueText[i] = String(b.month) + '/' + String(b.year);
    }
  }
  return {serial, series, value, valueText, issue, issueText};
}

self.onmessage = async (e) => {
  try {
    if (e.data.wasm) {
      compiling = WebAssembly.compile(e.data.wasm);
      return;
    }
    await runTask(e.data);
  } catch (err) {
    postMessage({kind: 'failed', status: -1, text: String(err && err.stack || err)});
  }
};
