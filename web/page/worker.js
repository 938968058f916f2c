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
// made (outputs as Blobs), or {kind: 'failed', status, text, said}: the lines the programs
// print, and their last message as the page says it ({key, text}, or null).
// After 'converted': {kind: 'table', id, table}, the bonds in columns as
// the module made them (id: the task's), then {kind: 'ranks', id,
// serialRank}, each bond's place in the serials' order.
// Every answer has unreadable: the files given that could not be read as
// they were when chosen (changed or removed since).

let compiling = null;  // the module, compiled once from the bytes the page gave

// One fresh module per task: the programs' state starts as it does at a
// program's start, and a stop (exit status 1) leaves nothing behind.
async function runTask(t) {
  const compiled = await compiling;
  const bytes = [];
  let answer = null, said = null, columns = null;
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
    onTable(c) { columns = c; },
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
  // The files go out first (a conversion's as Blobs made here: the page
  // copies nothing), then the table, then the serials' order, the slowest
  // to make (a sort by serial waits for it).
  if (answer.kind === 'converted') answer.outputs = answer.files.map((name) => ({name, blob: blobOf(mod, '/work/' + name)}));
  if (answer.kind === 'recovered' && answer.status === 0) answer.output = take(answer.index);
  postMessage(answer, transfer);
  if (answer.kind === 'converted' && columns) {
    const moved = [];
    for (const column of Object.values(columns)) {
      if (ArrayBuffer.isView(column)) moved.push(column.buffer);
      else if (column && column.at instanceof Uint32Array) moved.push(column.at.buffer);
    }
    const serials = columns.serial.text.split('\0');
    postMessage({kind: 'table', id: t.id, table: columns}, moved);
    serials.pop();  // after the last serial's NUL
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

function blobOf(mod, path) {
  return new Blob([outgoing(mod, path)], {type: 'application/octet-stream'});
}

// A file the user chose, as a file of the in-memory folder that is read
// only where and when the programs read it, a piece at a time straight
// from the chosen file: nothing is copied ahead, so a file the task never
// opens (a film beside the account) costs nothing, and a big one only the
// pieces read.  A piece that cannot be read, or comes shorter than the
// file was when chosen, means the file changed or went since: the read
// fails as a disk's would (the programs stop as they do on one) and the
// file's name goes into unreadable, for the page to say so.
// Each read costs as much as megabytes of bytes: large pieces.
const kPiece = 1 << 24, kPiecesKept = 2;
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

// The sort order of texts as the rank of each (equal texts in the table's order).
function rank(texts, into) {
  const order = Array.from({length: texts.length}, (_, i) => i);
  order.sort((a, b) => (texts[a] < texts[b] ? -1 : texts[a] > texts[b] ? 1 : a - b));
  for (let k = 0; k < order.length; ++k) into[order[k]] = k;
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
