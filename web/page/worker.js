// The page's worker: runs the converters' WebAssembly module on the user's
// files, away from the page so that it stays responsive.  Packed after the
// module's glue (which defines BondConv) inside one function; the page
// starts it from that function's text, so nothing is fetched.
//
// From the page: {wasm} once (the module's bytes), then one task:
//   {task: 'list', files}
//   {task: 'convert', files, account, version, entries, index}
//   {task: 'recover', files, account, version, fromData, addUnnamed}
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
    else status = mod.ccall('web_recover', 'number', ['string', 'number', 'number', 'number'],
      [t.account, t.version, t.fromData ? 1 : 0, t.addUnnamed ? 1 : 0]);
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
    for (const column of Object.values(answer.table)) {
      if (ArrayBuffer.isView(column)) transfer.push(column.buffer);
      else if (column.at) transfer.push(column.at.buffer);
    }
  }
  if (answer.kind === 'recovered' && answer.status === 0) answer.output = take(answer.index);
  postMessage(answer, transfer);
}

// The bonds of the JSON export in columns, for the page's table, totals
// and chart: the export is the programs' own reading of each record.  So
// that a million bonds reach the page in one short step, texts travel as
// one string each (a serial holds no NUL: a field ends at its first one)
// with their offsets, numbers in typed arrays, and the sort orders of
// serial and series as ranks.
function table(jsonBytes) {
  const bonds = JSON.parse(new TextDecoder().decode(new Uint8Array(jsonBytes))).bonds;
  const n = bonds.length;
  const value = new Float64Array(n), issue = new Int32Array(n);
  const serialRank = new Uint32Array(n), seriesRank = new Uint32Array(n);
  const serials = [], series = [], values = [], issues = [];
  for (let i = 0; i < n; ++i) {
    const b = bonds[i];
    serials.push(b.serial);
    series.push(b.series);
    value[i] = typeof b.value === 'number' ? b.value : NaN;
    values.push(String(b.value));
    if (b.issue_date) {
      const [y, m] = b.issue_date.split('-');
      issue[i] = +y * 100 + +m;
      issues.push(m + '/' + y);
    } else {
      issue[i] = -1;
      issues.push(String(b.month) + '/' + String(b.year));
    }
  }
  const rank = (texts, into) => {
    const order = Array.from({length: n}, (_, i) => i);
    order.sort((a, b) => (texts[a] < texts[b] ? -1 : texts[a] > texts[b] ? 1 : 0));
    for (let k = 0; k < n; ++k) into[order[k]] = k;
  };
  rank(serials, serialRank);
  rank(series, seriesRank);
  return {n, serial: packed(serials), series: packed(series), valueText: packed(values), issueText: packed(issues),
    value, issue, serialRank, seriesRank};
}

// Texts as one string and where each starts (n + 1 offsets).
function packed(texts) {
  const at = new Uint32Array(texts.length + 1);
  for (let i = 0; i < texts.length; ++i) at[i + 1] = at[i] + texts[i].length + 1;
  return {text: texts.join('\0'), at};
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
