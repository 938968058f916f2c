// The page: takes the user's files, has the worker list and convert them
// with the converters' own code, and shows what came back.  Nothing is
// sent anywhere and nothing is stored: the files stay in this tab.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  // Its parts beside it missing (opened from inside the zip): the page's
  // own words, already shown, say to unpack it first.
  if (typeof bondconvWasm === 'undefined' || typeof bondconvWorker === 'undefined') return;
  $('unpack').remove();
  const kRowsShown = 200;

  let files = new Map();  // name -> File: every file given, the last one of each name
  let accounts = [];      // as the worker listed them
  let worker = null;
  let pending = null;     // {resolve, reject, onProgress, task} of the task running
  let urls = [];          // download links to let go of on the next run
  let rows = null;        // the table's columns
  let chart = null;       // the chart's figures: [year, face value, its text], by year
  let order = null;       // the rows' order (indices into rows)
  let firstRow = 0;
  // The messages' page forms by key, as the module hands them with every
  // listing (convert/messages.cc): the page has no words of its own.
  let words = null;
  const wasm = Uint8Array.from(atob(bondconvWasm), (c) => c.charCodeAt(0));

  // ---- the worker ----

  // Started from its function's text: a page opened from a folder may not
  // load a worker script by name.
  function startWorker() {
    const url = URL.createObjectURL(new Blob(['(' + bondconvWorker.toString() + ')()'],
      {type: 'text/javascript'}));
    worker = new Worker(url);
    URL.revokeObjectURL(url);
    worker.onmessage = (e) => {
      const m = e.data;
      if (m.kind === 'table' || m.kind === 'ranks') { if (onTable) onTable(m); return; }
      if (!pending) return;
      if (m.kind === 'progress') { pending.onProgress(m.done, m.total); return; }
      const p = pending;
      pending = null;
      p.resolve(m);
    };
    worker.onerror = (e) => {
      e.preventDefault();
      const p = pending;
      pending = null;
      if (p) p.resolve({kind: 'failed', status: -1, text: e.message || 'the worker stopped'});
    };
    worker.postMessage({wasm: wasm.slice().buffer});
  }

  // given: the files the task may read (each is read only where it must be).
  let tasks = 0;  // the tasks sent, for the id of each
  function run(task, given, onProgress) {
    if (!worker) startWorker();
    return new Promise((resolve, reject) => {
      pending = {resolve, reject, onProgress: onProgress || (() => {}), task: task.task};
      worker.postMessage(Object.assign({files: given, id: ++tasks}, task));
    });
  }
  // What to do with the table of the conversion shown (a stale one is left).
  let onTable = null;
  // A sort by serial asked for before the serials' order came: made when it comes.
  let sortWaiting = null;

  // The account's own files: only these are read for it, so a file beside
  // it (or a case twin of its name) can neither slow it nor spoil it.
  const ownFiles = (...names) => names.map((n) => files.get(n)).filter(Boolean);

  // quiet: cancelled for new files, whose listing takes the window; the
  // cancelled task then says nothing.
  function cancel(quiet) {
    if (!pending) return;
    worker.terminate();
    worker = null;
    const p = pending;
    pending = null;
    p.resolve({kind: 'cancelled', quiet: !!quiet});
  }

  // ---- showing ----

  function show(id, on) { $(id).hidden = !on; }

  function clearResult() {
    for (const u of urls) URL.revokeObjectURL(u);
    urls = [];
    rows = order = chart = null;
    onTable = sortWaiting = null;
    $('downloads').textContent = '';
    $('summary').textContent = '';
    $('recovered').hidden = true;
    $('missing').hidden = true;
    $('failure-actions').textContent = '';
    show('result', false);
    show('failure', false);
  }

  function busy(label) {
    clearResult();
    $('work-title').textContent = label;
    $('progress').value = 0;
    $('progress-text').textContent = '';
    show('work', true);
    for (const b of document.querySelectorAll('#accounts button')) b.disabled = true;
  }

  function idle() {
    show('work', false);
    if (waiting.length) setTimeout(() => {
      const list = waiting;
      waiting = [];
      addFiles(list);
    });
    for (const b of document.querySelectorAll('#accounts button')) b.disabled = false;
  }

  function fail(text, account) {
    $('failure-text').textContent = text;
    const actions = $('failure-actions');
    actions.textContent = '';
    if (account && account.problem) actions.append(recoverButton(account));
    show('failure', true);
    $('failure').focus();
  }

  function button(text, onClick) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.addEventListener('click', onClick);
    return b;
  }

  function recoverButton(a) {
    return button('Get the bonds back from ' + a.name, () => recover(a));
  }

  // A message's page form with its values in place of its {names}.
  const say = (key, values) => words[key].replace(/\{(\w+)\}/g, (_, n) => values[n]);

  // The table of messages, for a message said before any listing.
  async function loadWords() {
    if (words) return;
    const m = await run({task: 'list'}, []);
    if (m.words) words = m.words;
  }

  // Files that are no longer as they were when chosen: the browser keeps
  // only the right to read them as they were.
  const unreadableWords = (names) => names.map((n) => say('file-changed', {file: n})).join(' ');

  // What a failed run said, as the module handed it for the page (its
  // words alone when no message of the table was said).
  const saidOf = (m) => (m.said ? m.said.text : m.text);

  function showAccounts(list) {
    accounts = list.accounts;
    words = list.words;
    const ul = $('accounts');
    ul.textContent = '';
    const unreadable = new Set(list.unreadable || []);
    for (const a of accounts) {
      const li = document.createElement('li');
      const label = document.createElement('span');
      if (unreadable.has(a.data) || unreadable.has(a.index)) {
        label.className = 'problem';
        label.textContent = a.name + ': ' + unreadableWords([a.data, a.index].filter((n) => unreadable.has(n)));
        li.append(label);
      } else if (a.said.key === 'account-empty') {
        label.textContent = a.said.text;
        li.append(label);
      } else if (a.said.key === 'account-not-bonds') {
        label.className = 'problem';
        label.textContent = a.said.text;
        li.append(label);
      } else if (a.said.key === 'account-damaged') {
        label.className = 'problem';
        label.textContent = a.said.text + ' ';
        li.append(label, button('Convert ' + a.name, () => convert(a)), recoverButton(a));
      } else {
        label.textContent = a.said.text + ' ';
        li.append(label, button('Convert ' + a.name, () => convert(a)));
      }
      ul.append(li);
    }
    if (accounts.length === 0) {
      const li = document.createElement('li');
      li.textContent = list.no_account.text;
      ul.append(li);
    }
    const alone = $('alone');
    alone.textContent = '';
    for (const d of list.dat_alone) {
      const li = document.createElement('li');
      if (!d.holds_bonds) {
        li.textContent = d.said.text;
        alone.append(li);
        continue;
      }
      li.textContent = d.said.text + ' ';
      const name = d.name.replace(/\.[^.]*$/, '');
      const a = {name, data: d.name, index: name + '.idx', fromData: true, version: d.version, bonds: 0,
        records: d.records};
      li.append(button('Make the index from ' + d.name, () => recover(a)));
      alone.append(li);
    }
    for (const i of list.idx_alone) {
      const li = document.createElement('li');
      li.textContent = i.said.text;
      alone.append(li);
    }
    show('accounts-section', true);
  }

  function progress(done, total) {
    $('progress').value = total > 0 ? Math.min(done / total, 1) : 0;
    $('progress-text').textContent = Math.round(100 * $('progress').value) + '%';
  }

  // A file ready to download, as a link in place (the downloads' list by default).
  function offer(name, bytes, where) {
    const a = document.createElement('a');
    const url = URL.createObjectURL(bytes instanceof Blob ? bytes : new Blob([bytes], {type: 'application/octet-stream'}));
    urls.push(url);
    a.href = url;
    a.download = name;
    a.textContent = 'Download ' + name;
    (where || $('downloads')).append(a, ' ');
  }

  // The chart's scale, as the figures are written.
  const money = (v) => '$' + v.toLocaleString('en-US');
  // The i-th text of a packed column.
  const text = (column, i) => column.text.slice(column.at[i], column.at[i + 1] - 1);

  // The totals as the module counted them (those of the summary): an
  // account's bonds are all of its version's one series.
  function showTotals(t) {
    const body = $('totals').tBodies[0];
    body.textContent = '';
    body.append(tableRow([t.series, t.bonds, t.face_value]));
  }

  function tableRow(cells) {
    const tr = document.createElement('tr');
    cells.forEach((c, i) => {
      const td = document.createElement('td');
      td.textContent = c;
      if (i > 0 && i < 3) td.className = 'num';
      tr.append(td);
    });
    return tr;
  }

  // Bars of face value per issue year, as the module summed them (bonds
  // without a date left out).
  function drawChart(given) {
    const sums = new Map(given.map(([y, v]) => [y, v]));
    const shown = new Map(given.map(([y, , text]) => [y, text]));
    const years = given.map(([y]) => y);
    const figures = $('chart-figures').tBodies[0];
    figures.textContent = '';
    for (const y of years) figures.append(tableRow([String(y), shown.get(y)]));
    // Drawn at the size it is shown, its labels in the page's own font size.
    const canvas = $('chart');
    const ratio = window.devicePixelRatio || 1;
    const font = parseFloat(getComputedStyle(canvas).fontSize) || 16;
    const cssWidth = Math.min(canvas.parentElement.clientWidth || 800, 800);
    const cssHeight = Math.max(260, font * 12);
    canvas.width = Math.round(cssWidth * ratio);
    canvas.height = Math.round(cssHeight * ratio);
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, cssWidth, cssHeight);
    if (years.length === 0) return;
    const first = years[0], last = years[years.length - 1];
    const max = Math.max(...sums.values());
    g.font = font + 'px sans-serif';
    const left = g.measureText(money(max)).width + 8, bottom = cssHeight - font * 1.8, top = font;
    const width = cssWidth - left - 10;
    const slot = width / (last - first + 1);
    g.fillStyle = '#000';
    g.fillText(money(max), 2, top + font * 0.8);
    g.fillText('$0', 2, bottom);
    g.fillRect(left - 2, top, 1, bottom - top);
    g.fillRect(left - 2, bottom, width, 1);
    const labelEvery = Math.ceil((g.measureText('0000').width + font * 0.6) / slot);
    for (let y = first; y <= last; ++y) {
      const x = left + (y - first) * slot;
      const v = sums.get(y) || 0;
      const h = max > 0 ? (v / max) * (bottom - top) : 0;
      g.fillStyle = '#0000aa';
      g.fillRect(x + slot * 0.1, bottom - h, Math.max(slot * 0.8, 1), h);
      if ((y - first) % labelEvery === 0 && x + g.measureText(String(y)).width <= cssWidth) {
        g.fillStyle = '#000';
        g.fillText(String(y), x, bottom + font * 1.2);
      }
    }
    canvas.setAttribute('aria-label', 'Face value by issue year: ' +
      years.map((y) => y + ' ' + shown.get(y)).join(', '));
  }

  // The rows by issue date, oldest first (convert.asc orders by the
  // two-digit year: 2000 before 1980), undated last, the file's order
  // kept within a month: one counting pass, quick for a million rows.
  function dateOrder(t) {
    const key = (i) => (t.issue[i] < 0 ? kUndated : t.issue[i]);
    const count = new Map();
    for (let i = 0; i < t.n; ++i) count.set(key(i), (count.get(key(i)) || 0) + 1);
    const start = new Map();
    let at = 0;
    for (const k of [...count.keys()].sort((a, b) => a - b)) {
      start.set(k, at);
      at += count.get(k);
    }
    const order = new Uint32Array(t.n);
    for (let i = 0; i < t.n; ++i) {
      const k = key(i), p = start.get(k);
      order[p] = i;
      start.set(k, p + 1);
    }
    return order;
  }
  const kUndated = 1e9;

  const compare = {
    serial: (a, b) => rows.serialRank[a] - rows.serialRank[b],
    series: () => 0,  // one series to an account
    value: (a, b) => rows.value[a] - rows.value[b],  // -1, no number, first
    issue: (a, b) => (rows.issue[a] < 0 ? kUndated : rows.issue[a]) - (rows.issue[b] < 0 ? kUndated : rows.issue[b]),
  };

  function sortBy(key, th) {
    if (key === 'serial' && !rows.serialRank) {
      sortWaiting = () => sortBy(key, th);
      return;
    }
    const ascending = th.getAttribute('aria-sort') !== 'ascending';
    for (const h of document.querySelectorAll('#bonds th')) h.removeAttribute('aria-sort');
    th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
    const c = compare[key];
    // Stable: equal keys keep the file's order.
    order.sort(ascending ? (a, b) => c(a, b) || a - b : (a, b) => c(b, a) || a - b);
    firstRow = 0;
    showRows();
  }

  function showRows() {
    const body = $('bonds').tBodies[0];
    body.textContent = '';
    const n = order.length;
    const end = Math.min(firstRow + kRowsShown, n);
    const frag = document.createDocumentFragment();
    for (let k = firstRow; k < end; ++k) {
      const i = order[k];
      frag.append(tableRow([text(rows.serial, i), rows.series, text(rows.valueText, i), text(rows.issueText, i)]));
    }
    body.append(frag);
    $('rows-shown').textContent = n === 0 ? 'No bonds' :
      'Rows ' + (firstRow + 1).toLocaleString('en-US') + ' to ' + end.toLocaleString('en-US') +
      ' of ' + n.toLocaleString('en-US');
    $('prev').disabled = firstRow === 0;
    $('next').disabled = end >= n;
  }

  function showResult(m, account, recovered) {
    $('result-title').textContent = '3. The bonds of ' + account.name;
    $('summary').textContent = m.summary;
    $('summary').className = m.status ? 'problem' : '';
    $('missing').hidden = !m.status;
    $('missing').textContent = m.status ? m.missing : '';
    $('closing').textContent = m.closing;
    $('result').dataset.seconds = m.seconds.toFixed(3);
    $('result').dataset.memory = String(m.memory);
    $('result').dataset.folder = String(m.folder);
    for (const o of m.outputs) offer(o.name, o.blob);
    showTotals(m.totals);
    chart = m.chart;
    if (recovered) {
      offer(recovered.output.name, recovered.output.bytes);
      const p = $('recovered');
      p.textContent = recovered.said.text;
      p.hidden = false;
      const a = recovered.account;
      // The data file holds more records than came back: the report below
      // says what they are; they can be added, marked in the report.
      // Said before anything is downloaded: these may be bonds.
      if (recovered.unnamed) {
        p.append(' ' + recovered.unnamed.text + ' ');
        p.append(button('Also add the records of ' + recovered.data + ' that no entry names', () => recover(a, true)));
      }
      // The report in full is a download: it can run to a line per record.
      offer(recovered.report_file, recovered.report);
    }
    show('views', false);
    show('views-wait', true);
    $('result').dataset.table = 'waiting';
    show('result', true);
    $('result-title').focus();
    const id = m.id;
    onTable = (t) => {
      if (t.id !== id) return;
      if (t.kind === 'ranks') {
        onTable = null;
        rows.serialRank = t.serialRank;
        if (sortWaiting) sortWaiting();
        sortWaiting = null;
        return;
      }
      rows = t.table;
      order = dateOrder(rows);
      for (const h of document.querySelectorAll('#bonds th')) h.removeAttribute('aria-sort');
      $('bonds').querySelector('[data-sort="issue"]').parentElement.setAttribute('aria-sort', 'ascending');
      firstRow = 0;
      show('views-wait', false);
      show('views', true);
      drawChart(chart);
      showRows();
      $('result').dataset.table = 'ready';
    };
  }

  // ---- the actions ----

  // Files that waited for a run to end: added and the accounts listed
  // again, with the run's result left in place.
  async function addFiles(list) {
    for (const f of list) files.set(f.name, f);
    showGiven();
    const m = await run({task: 'list'}, [...files.values()]);
    if (m.kind === 'accounts') showAccounts(m);
  }

  function showGiven() {
    const names = [...files.keys()];
    $('given-text').textContent = names.length === 0 ? '' :
      'Files given: ' + (names.length > 6 ? names.slice(0, 6).join(', ') + ' and ' + (names.length - 6) + ' more'
        : names.join(', ')) + '. Files you give next are added to these.';
    show('given', names.length > 0);
  }

  function forget() {
    if (pending && pending.task !== 'list' &&
        !window.confirm(say('stop-to-forget', {}))) return;
    cancel(true);
    waiting = [];
    files = new Map();
    accounts = [];
    clearResult();
    show('accounts-section', false);
    showGiven();
  }

  // Files given add to those given before; one of the same name replaces
  // it.  During a conversion or a recovery the user is asked first: the
  // run is stopped only if they say so, else the files wait for its end.
  let waiting = [];
  async function takeFiles(list) {
    if (list.length === 0) return;
    if (pending && pending.task !== 'list' &&
        !window.confirm(say('stop-for-files', {}))) {
      waiting.push(...list);
      return;
    }
    cancel(true);
    for (const f of list) files.set(f.name, f);
    showGiven();
    clearResult();
    show('accounts-section', false);
    busy('Reading the files');
    const m = await run({task: 'list'}, [...files.values()]);
    if (m.quiet) return;
    idle();
    if (m.kind === 'accounts') showAccounts(m);
    else if (m.kind === 'failed') fail(saidOf(m));
  }

  async function convert(a, recovered) {
    busy('Converting ' + a.name);
    const m = await run({task: 'convert', data: a.data, index: a.index, version: a.version,
      entries: recovered ? recovered.bonds : a.bonds,
      recovered: recovered ? {name: a.index, bytes: recovered.output.bytes} : undefined},
    ownFiles(a.data, a.index), progress);
    if (m.quiet) return;
    idle();
    if (m.kind === 'converted') showResult(m, a, recovered);
    else if (m.kind === 'cancelled') fail(say('cancelled', {}));
    else if (m.unreadable && m.unreadable.length) fail(unreadableWords(m.unreadable));
    else fail(saidOf(m), a);
  }

  // a.fromData: no index at all; it is made from the data file alone.
  // addUnnamed: the data file's records no entry names are added too.
  async function recover(a, addUnnamed) {
    busy('Getting the bonds back from ' + (a.fromData ? a.name + '.dat' : a.index));
    const m = await run({task: 'recover', data: a.data, index: a.index, version: a.version, fromData: a.fromData,
      addUnnamed}, a.fromData ? ownFiles(a.data) : ownFiles(a.data, a.index));
    m.account = a;
    if (m.quiet) return;
    idle();
    if (m.kind === 'cancelled') return fail(say('recovery-cancelled', {}));
    if (m.unreadable && m.unreadable.length) return fail(unreadableWords(m.unreadable));
    if (m.kind !== 'recovered' || m.status !== 0) return recoveryFailed(a, m);
    await convert(a, m);
  }

  // Nothing came back from the index: the next step is a new index made
  // from the data file alone, which brings back every bond record in it.
  function recoveryFailed(a, m) {
    // A recovery that stopped before its outcome: the same words.
    fail(m.kind === 'recovered' ? m.said.text
      : say(a.fromData ? 'make-index-failed' : 'recovery-failed', {damaged: a.index, data: a.data}));
    if (!a.fromData)
      $('failure-actions').append(button('Make a new index from ' + a.data,
        () => recover(Object.assign({}, a, {fromData: true}))));
    if (m.report) offer(m.report_file, m.report, $('failure-actions'));
  }

  // ---- the files given: picked, or dropped (a folder's files too) ----

  // What was dropped.  Chromium refuses the entries' own reading (file()
  // and readEntries fail with an EncodingError) on a page opened from a
  // file; its file system handles read there, so they come first.  Firefox
  // has no handles, and its entries read from a file too.  A dropped file
  // is also there as getAsFile, in every browser.  Each item's ways are
  // taken at once: after the drop event they are gone.
  async function droppedFiles(dt) {
    const got = [...dt.items].filter((i) => i.kind === 'file').map((i) => ({
      handle: i.getAsFileSystemHandle ? i.getAsFileSystemHandle().catch(() => null) : null,
      entry: i.webkitGetAsEntry ? i.webkitGetAsEntry() : null,
      file: i.getAsFile(),
    }));
    const out = [];
    for (const g of got) {
      const handle = g.handle && await g.handle;
      if (handle) await handleFiles(handle, out);
      else if (g.entry && g.entry.isDirectory) await entryFiles(g.entry, out);
      else if (g.file) out.push(g.file);
    }
    return out;
  }

  async function handleFiles(handle, out) {
    if (handle.kind === 'file') out.push(await handle.getFile());
    else for await (const h of handle.values()) await handleFiles(h, out);
  }

  async function entryFiles(entry, out) {
    if (entry.isFile) {
      out.push(await new Promise((ok, bad) => entry.file(ok, bad)));
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (;;) {
        const batch = await new Promise((ok, bad) => reader.readEntries(ok, bad));
        if (batch.length === 0) break;
        for (const e of batch) await entryFiles(e, out);
      }
    }
  }

  $('pick-files').addEventListener('change', (e) => takeFiles([...e.target.files]));
  $('pick-folder').addEventListener('change', (e) => takeFiles([...e.target.files]));
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => {
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', async (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    let got;
    try {
      got = await droppedFiles(e.dataTransfer);
    } catch (err) {
      await loadWords();
      return fail(say('drop-refused', {}));
    }
    takeFiles(got);
  });
  // A drop beside the zone must not open the file in the tab.
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => e.preventDefault());
  $('cancel').addEventListener('click', () => cancel());
  $('forget').addEventListener('click', forget);
  // The chart is drawn at the size it is shown: again when that changes.
  window.addEventListener('resize', () => { if (chart && rows) drawChart(chart); });
  $('prev').addEventListener('click', () => { firstRow = Math.max(0, firstRow - kRowsShown); showRows(); });
  $('next').addEventListener('click', () => { firstRow += kRowsShown; showRows(); });
  for (const b of document.querySelectorAll('#bonds th button'))
    b.addEventListener('click', () => sortBy(b.dataset.sort, b.parentElement));
  for (const id of ['failure', 'result-title']) $(id).tabIndex = -1;
})();
