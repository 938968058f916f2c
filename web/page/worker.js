// The page's worker: runs the converters' WebAssembly module on the user's
// files, away from the page so that it stays responsive.  Packed after the
// module's glue (which defines BondConv) inside one function; the page
// starts it from that function's text, so nothing is fetched.
//
// From the page: {wasm} once (the module's bytes), then one task:
//   {task: 'list', files}
//   {task: 'convert', files, data, index, version, entries, recovered}
//   {task: 'recover', files, data, index, version, fromData, addUnnamed}
// files are File objects: every file given for the list, the account's
// own for the others; recovered, when given, is {name, bytes}: an index
// that takes the place of the file of that name (the recovered one).
// To the page: {kind: 'progress', done, total}, then one answer: what the
// module posted ('accounts', 'converted', 'recovered') with the files it
// made, or {kind: 'failed', status, text, said}: the lines the programs
// print, and their last message as the page says it ({key, text}, or null).
// After 'converted': {kind: 'table', id, json, table}, convert.json and the
// bonds in columns (id: the task's), then {kind: 'ranks', id, serialRank}.
// Every answer has unreadable: the files given that could not be read as
// they were when chosen (changed or removed since).

let compiling = null;  // the module, compiled once from the bytes the page gave

// One fresh module per task: the programs' state starts as it does at a
// program's start, and a stop (exit status 1) leaves nothing behind.
async function runTask(t) {
  const compiled = await compiling;
  const bytes = [];
  let answer = null, said = null;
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
      else if (kind === 'said') said = message;
      else answer = message;
    },
  });
  const FS = mod.FS;
  growInPlace(FS.filesystems.MEMFS);
  FS.mkdir('/work');
  FS.chdir('/work');
  const unreadable = new Set();
  for (const f of t.files)
    if (!(t.recovered && f.name === t.recovered.name)) place(FS, '/work', f, unreadable);
  if (t.recovered) FS.writeFile('/work/' + t.recovered.name, new Uint8Array(t.recovered.bytes));
  const started = performance.now();
  let status = 0;
  try {
    if (t.task === 'list') status = mod.ccall('web_list', 'number', [], []);
    else if (t.task === 'convert')
      status = mod.ccall('web_convert', 'number', ['string', 'string', 'number', 'number'],
        [t.data, t.index, t.version, t.entries]);
    else status = mod.ccall('web_recover', 'number', ['string', 'string', 'number', 'number', 'number'],
      [t.data, t.index, t.version, t.fromData ? 1 : 0, t.addUnnamed ? 1 : 0]);
  } catch (e) {
    if (!e || e.name !== 'ExitStatus') throw e;
    status = e.status;
  }
  const seconds = (performance.now() - started) / 1000;
  const text = new TextDecoder().decode(new Uint8Array(bytes));
  const memory = mod.HEAP8 ? mod.HEAP8.length : 0;
  // A conversion that lost bonds still wrote its files (status 1, as the
  // programs do); any other stop offers nothing.
  if (!answer || (t.task === 'convert' && answer.status !== status) || (t.task !== 'list' && unreadable.size)) {
    postMessage({kind: 'failed', status, text, said, unreadable: [...unreadable]});
    return;
  }
  answer.unreadable = [...unreadable];
  answer.id = t.id;
  answer.text = text;
  answer.seconds = seconds;
  answer.memory = memory;
  answer.folder = folderBytes;
  const transfer = [];
  const take = (name) => {
    const bytes = outgoing(mod, '/work/' + name);
    transfer.push(bytes);
    return {name, bytes};
  };
  // The files go out first; the table is made after, from the JSON, which
  // goes out with it.
  let json = null;
  if (answer.kind === 'converted') answer.outputs = answer.files.filter((n) => n !== 'convert.json').map(take);
  if (answer.kind === 'converted') json = take('convert.json');
  if (answer.kind === 'recovered' && answer.status === 0) answer.output = take(answer.index);
  postMessage(answer, transfer.filter((b) => !json || b !== json.bytes));
  if (json) {
    const {columns, serials} = table(json.bytes);
    const made = {kind: 'table', id: t.id, json, table: columns};
    const moved = [json.bytes];
    for (const column of Object.values(made.table)) {
      if (ArrayBuffer.isView(column)) moved.push(column.buffer);
      else if (column.at) moved.push(column.at.buffer);
    }
    postMessage(made, moved);
    // The table is shown while the serials' order is made (a third of a
    // second at a million bonds); a sort by serial waits for it.
    const serialRank = new Uint32Array(serials.length);
    rank(serials, serialRank);
    postMessage({kind: 'ranks', id: t.id, serialRank}, [serialRank.buffer]);
  }
}

// The in-memory folder grows a file by making a new one and copying the
// whole into it: a million bonds' three exports were copied over and over
// (a tenth of the run).  A file the programs write here keeps its bytes
// in one resizable buffer instead, grown in place by half at a time; it
// goes out to the page as it is, without a copy (outgoing).
const kMostBytes = 2 ** 31;  // the module's own memory's bound
let folderBytes = 0;  // what the task's files grew to in all, for the page's test
function growInPlace(memfs) {
  folderBytes = 0;
  memfs.expandFileStorage = (node, want) => {
    const have = node.contents ? node.contents.length : 0;
    if (want <= have) return;
    const size = Math.max(want, Math.min(Math.floor(have * 1.5), kMostBytes));
    folderBytes += size - have;
    const buffer = node.contents && node.contents.buffer;
    if (buffer && buffer.resizable && size <= buffer.maxByteLength) {
      buffer.resize(size);  // node.contents follows the buffer's length
      return;
    }
    const grown = new Uint8Array(new ArrayBuffer(size, {maxByteLength: Math.max(size, kMostBytes)}));
    if (node.usedBytes) grown.set(node.contents.subarray(0, node.usedBytes));
    node.contents = grown;
  };
}

// The bytes of a file the programs wrote, as a buffer of their length to
// be moved to the page (the module is dropped after the task): its own
// buffer when it is just that, else moved into one of its length (a
// browser makes no download of a resizable buffer), else copied.
function outgoing(mod, path) {
  const node = mod.FS.lookupPath(path).node, bytes = node.contents, size = node.usedBytes;
  if (!bytes) return new ArrayBuffer(0);
  const buffer = bytes.buffer;
  if (bytes.byteOffset === 0 && buffer !== mod.HEAP8.buffer) {
    if (buffer.resizable) return buffer.transferToFixedLength(size);
    if (buffer.byteLength === size) return buffer;
  }
  return bytes.slice(0, size).buffer;
}

// A file the user chose, as a file of the in-memory folder that is read
// only where and when the programs read it, a piece at a time straight
// from the chosen file: nothing is copied ahead, so a file the task never
// opens (a film beside the account) costs nothing, and a big one only the
// pieces read.  A piece that cannot be read, or comes shorter than the
// file was when chosen, means the file changed or went since: the read
// fails as a disk's would (the programs stop as they do on one) and the
// file's name goes into unreadable, for the page to say so.
const kPiece = 1 << 22, kPiecesKept = 4;
const EIO = 29, EPERM = 63;  // the module's error numbers (WASI's)
let reader = null;

function place(FS, dir, file, unreadable) {
  const parent = FS.lookupPath(dir).node;
  const node = FS.createNode(parent, file.name, 0o100444, 0);
  node.node_ops = chosenNode;
  node.stream_ops = chosenStream;
  node.fs = FS;  // the module's, for its errors
  node.file = file;
  node.size = file.size;  // as chosen (a getter of the browser's, slow to call per read)
  node.last = -1;  // the piece read last, and its bytes: most reads follow the one before
  node.lastBytes = null;
  node.pieces = new Map();  // piece number -> bytes; the oldest first
  node.unreadable = unreadable;
  node.timestamp = file.lastModified;
  parent.contents[file.name] = node;
  parent.timestamp = Date.now();
}

function piece(node, k) {
  if (k === node.last) return node.lastBytes;
  let bytes = node.pieces.get(k);
  if (bytes) {
    node.pieces.delete(k);
    node.pieces.set(k, bytes);
    node.last = k;
    node.lastBytes = bytes;
    return bytes;
  }
  const start = k * kPiece, end = Math.min(start + kPiece, node.size);
  try {
    if (!reader) reader = new FileReaderSync();
    bytes = new Uint8Array(reader.readAsArrayBuffer(node.file.slice(start, end)));
  } catch (e) {
    bytes = null;
  }
  if (!bytes || bytes.length !== end - start) {
    node.unreadable.add(node.file.name);
    throw new node.fs.ErrnoError(EIO);
  }
  node.pieces.set(k, bytes);
  if (node.pieces.size > kPiecesKept) node.pieces.delete(node.pieces.keys().next().value);
  node.last = k;
  node.lastBytes = bytes;
  return bytes;
}

const chosenNode = {
  getattr(node) {
    const t = new Date(node.timestamp);
    return {dev: 1, ino: node.id, mode: node.mode, nlink: 1, uid: 0, gid: 0, rdev: 0, size: node.size,
      atime: t, mtime: t, ctime: t, blksize: 4096, blocks: Math.ceil(node.size / 4096)};
  },
  setattr(node, attr) {
    if (attr.size !== undefined) throw new node.fs.ErrnoError(EPERM);
    if (attr.mode !== undefined) node.mode = attr.mode;
    if (attr.timestamp !== undefined) node.timestamp = attr.timestamp;
  },
};

const chosenStream = {
  read(stream, buffer, offset, length, position) {
    const node = stream.node;
    const end = Math.min(position + length, node.size);
    let at = position;
    while (at < end) {
      const k = Math.floor(at / kPiece), bytes = piece(node, k);
      const from = at - k * kPiece, n = Math.min(bytes.length - from, end - at);
      buffer.set(bytes.subarray(from, from + n), offset + (at - position));
      at += n;
    }
    return Math.max(end - position, 0);
  },
  write(stream) { throw new stream.node.fs.ErrnoError(EPERM); },
  llseek(stream, offset, whence) {
    const at = whence === 1 ? stream.position + offset : whence === 2 ? stream.node.size + offset : offset;
    if (at < 0) throw new stream.node.fs.ErrnoError(28);  // EINVAL
    return at;
  },
};

// The bonds of the JSON export in columns, for the page's table, totals
// and chart: the export is the programs' own reading of each record.  So
// that a million bonds reach the page in one short step, texts travel as
// one string each (a serial holds no NUL: a field ends at its first one)
// with their offsets, numbers in typed arrays, and the sort order of
// series as ranks; the serials' order, the slowest to make, follows.
function table(jsonBytes) {
  const bonds = bondsOf(new TextDecoder().decode(new Uint8Array(jsonBytes)));
  const n = bonds.length;
  const value = new Float64Array(n), issue = new Int32Array(n);
  const seriesRank = new Uint32Array(n);
  const serials = new Array(n), series = new Array(n), values = new Array(n), issues = new Array(n);
  for (let i = 0; i < n; ++i) {
    const b = bonds[i], date = b.issue_date;
    serials[i] = b.serial;
    series[i] = b.series;
    value[i] = typeof b.value === 'number' ? b.value : NaN;
    values[i] = String(b.value);
    if (date) {
      const year = date.slice(0, 4), month = date.slice(5);
      issue[i] = +year * 100 + +month;
      issues[i] = month + '/' + year;
    } else {
      issue[i] = -1;
      issues[i] = String(b.month) + '/' + String(b.year);
    }
  }
  rank(series, seriesRank);
  const columns = {n, serial: packed(serials), series: packed(series), valueText: packed(values),
    issueText: packed(issues), value, issue, seriesRank};
  return {columns, serials};
}

// The bonds of the JSON export, as JSON.parse reads them, a fifth sooner:
// the export writes a bond a line, its fields in one order, so a line of
// plain fields is read by one pattern, and any other (an escape in a
// text) by JSON.parse; a count that differs from the export's own has the
// whole read by JSON.parse.
const kBondLine = /^    \{"serial": "([^"\\]*)", "value": (\d+|"[^"\\]*"), "year": (\d+|"[^"\\]*"), "month": (\d+|"[^"\\]*"), "series": "([^"\\]*)", "issue_date": (?:"(\d{4}-\d{2})"|null)\},?$/;
function bondsOf(text) {
  const field = (t) => (t.charCodeAt(0) === 34 ? t.slice(1, -1) : Number(t));
  const bonds = [];
  let count = -1;
  for (const line of text.split('\n')) {
    if (line.startsWith('  "bond_count": ')) count = Number(line.slice(16));
    if (!line.startsWith('    {')) continue;
    const m = kBondLine.exec(line);
    bonds.push(m ? {serial: m[1], value: field(m[2]), year: field(m[3]), month: field(m[4]), series: m[5],
      issue_date: m[6] || null} : JSON.parse(line.endsWith(',') ? line.slice(0, -1) : line));
  }
  return count === bonds.length ? bonds : JSON.parse(text).bonds;
}

// The sort order of texts as the rank of each (equal texts in the file's order).
function rank(texts, into) {
  const order = Array.from({length: texts.length}, (_, i) => i);
  order.sort((a, b) => (texts[a] < texts[b] ? -1 : texts[a] > texts[b] ? 1 : 0));
  for (let k = 0; k < order.length; ++k) into[order[k]] = k;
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
