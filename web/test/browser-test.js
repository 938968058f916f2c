// The page in a real browser: accounts made with the Linux build's mkbonds
// are given to the page, every result it offers is downloaded and compared
// byte for byte with what the Linux programs write for the same files.
//
// node browser-test.js --page DIR --build DIR --out DIR [--browser chromium|firefox]
//                      [--big N] [--huge N]
// --big: the bonds of the large account (20,000); --huge: the account of
// the one long run (1,000,000; 0 leaves it out).  Screenshots, the
// downloads and log.txt go to --out.  Exit status 0 when every check held.
'use strict';
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const {execFileSync, spawnSync} = require('child_process');
const puppeteer = require('puppeteer-core');

const args = {browser: 'chromium', big: 20000, huge: 1000000};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const pageDir = path.resolve(args.page), build = path.resolve(args.build), out = path.resolve(args.out);
fs.rmSync(out, {recursive: true, force: true});
fs.mkdirSync(out, {recursive: true});
const logFile = path.join(out, 'log.txt');
const log = (...a) => {
  const line = a.join(' ');
  console.log(line);
  fs.appendFileSync(logFile, line + '\n');
};
let failures = 0;
function check(ok, what) {
  if (ok) return;
  ++failures;
  log('FAIL:', what);
}

// ---- the accounts, and what the Linux programs make of them ----

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'bondconv-web-'));
const tool = (name) => path.join(build, name === 'mkbonds' || name === 'bptool' ? 'tools/' + name : name, name);
const examples = path.resolve(__dirname, '../../examples');

function mkbonds(dir, version, name, csv) {
  fs.mkdirSync(dir, {recursive: true});
  execFileSync(tool('mkbonds'), version === 5 ? ['v5'] : ['v7', name], {cwd: dir, input: csv, stdio: ['pipe', 'ignore', 'pipe']});
}

// Serials that need care: code-page-437 bytes, commas, quotes, and some
// repeated (those in plain ASCII, so that the summary names them as they are).
function bigCsv(n) {
  const lines = [];
  for (let i = 0; i < n; ++i) {
    let serial = Buffer.from('B' + String(100000000 + i));
    if (i % 97 === 5) serial = Buffer.concat([Buffer.from('C'), Buffer.from([0x81, 0x9a, 0xe1]), Buffer.from(String(i))]);
    if (i % 101 === 7) serial = Buffer.from('"D,' + i + '"');
    if (i % 103 === 9) serial = Buffer.from('"E""' + i + '"');
    if (i % 2500 === 11) serial = Buffer.from('B' + String(100000000 + i - 1));
    const value = [25, 50, 75, 100, 200, 500, 1000, 5000, 10000][i % 9];
    const year = (41 + (i * 7) % 85) % 100;
    const month = 1 + (i * 5) % 12;
    lines.push(Buffer.concat([serial, Buffer.from(',' + value + ',' + String(year).padStart(2, '0') + ',' + month + '\n')]));
  }
  return Buffer.concat(lines);
}

// Bytes that are no bonds, the same every run.
function noise(n) {
  const b = Buffer.alloc(n);
  for (let i = 0, x = 12345; i < n; ++i) b[i] = (x = (x * 1103515245 + 12345) >>> 0) >>> 24;
  return b;
}

// The programs' and tools' words that an owner in a browser has no use for.
// The index checker's words about the file's blocks too ("file length is
// not 1030 + 1024k").
const terminalWords = /\b(conv7|conv5|bptool|mkbonds)\b|--[a-z]|Record Number|README|1024k|byte position/;

// The page's forms of the messages, read from the one table the programs
// and the page share (each row: {Msg::kName, "key", terminal, page}, a form
// being adjacent C string literals), with its values put in as the page does.
const pageForms = (() => {
  const source = fs.readFileSync(path.join(__dirname, '..', '..', 'convert', 'messages.cc'), 'utf8');
  const literals = '((?:\\s*"(?:[^"\\\\]|\\\\.)*")+)';
  const row = new RegExp('\\{Msg::k\\w+,\\s*"([^"]+)",' + literals + ',' + literals + '\\}', 'g');
  const text = (part) => part.match(/"(?:[^"\\]|\\.)*"/g).map((l) => JSON.parse(l)).join('');
  const forms = {};
  for (const m of source.matchAll(row)) forms[m[1]] = text(m[3]);
  return forms;
})();
// The result formats, read from the one table the programs and the page
// share (kFormatRows in convert/export.cc, each row {Format::kName, "word",
// "default file", ...}): the page offers each, as the programs write it
// for --format WORD.  Every enumerator of Format has its row.
const formats = (() => {
  const source = (f) => fs.readFileSync(path.join(__dirname, '..', '..', 'convert', f), 'utf8');
  const rows = [...source('export.cc').matchAll(/\{Format::(k\w+),\s*"(\w+)",\s*"([^"]+)"/g)]
    .map((m) => ({id: m[1], word: m[2], file: m[3]}));
  const ids = (/enum class Format \{([^}]*)\}/.exec(source('export.h')) || ['', ''])[1].split(',').map((w) => w.trim());
  if (rows.length === 0 || JSON.stringify(rows.map((r) => r.id)) !== JSON.stringify(ids))
    throw new Error('the formats\' table was not read: ' + JSON.stringify(rows) + ' for ' + ids);
  return rows;
})();
const pageForm = (key, values) => pageForms[key].replace(/\{(\w+)\}/g, (_, n) => values[n]);

function hugeCsv(n) {
  const parts = [];
  for (let i = 0; i < n; ++i)
    parts.push('H' + String(1000000000 + i).slice(1) + ',' + [50, 100, 500][i % 3] + ',' + String((80 + i % 20) % 100).padStart(2, '0') + ',' + (1 + i % 12) + '\n');
  return Buffer.from(parts.join(''));
}

// Runs a Linux program: {status, stdout, stderr}.
function program(name, argv, cwd) {
  const r = spawnSync(tool(name), argv, {maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'pipe'], cwd});
  return {status: r.status, stdout: r.stdout, stderr: r.stderr.toString('utf8')};
}

// The Linux programs' files for the account in dir: {name: bytes}, their
// time, the status, the summary line and the closing text of a run that
// writes convert.asc in the folder.
function linux(dir, account, version) {
  const files = {};
  const conv = version === 5 ? 'conv5' : 'conv7';
  let seconds = 0;
  for (const {word, file} of formats) {
    const argv = version === 5 ? ['--batch', '--format', word, '-o', '-'] : ['--format', word, '-o', '-', account];
    const started = process.hrtime.bigint();
    files[file] = program(conv, ['-C', dir, ...argv]).stdout;
    seconds += Number(process.hrtime.bigint() - started) / 1e9;
  }
  const copy = fs.mkdtempSync(path.join(work, 'copy-'));
  for (const f of fs.readdirSync(dir)) fs.copyFileSync(path.join(dir, f), path.join(copy, f));
  const run = program(conv, ['-C', copy, ...(version === 5 ? ['--batch'] : [account])]);
  // The repeated serials, as the page offers them: what --duplicates writes.
  if (run.stdout.toString('utf8').includes('serial numbers on more than one bond')) {
    program(conv, ['-C', copy, '--duplicates', 'repeated-serials.txt', ...(version === 5 ? ['--batch'] : [account])]);
    files['repeated-serials.txt'] = fs.readFileSync(path.join(copy, 'repeated-serials.txt'));
  }
  fs.rmSync(copy, {recursive: true});
  // The text: [what is missing, a blank line,] the closing text, the summary.
  const text = run.stdout.toString('utf8').replace(/\n$/, '').split('\n');
  // The commands after the summary name the files from where the program
  // ran (another folder here): the words are compared.
  while (text.length && text[text.length - 1].startsWith('    ')) text.pop();
  const summary = text.pop();
  let closing = text.join('\n') + '\n';  // every line of it ends, the last too
  if (run.status !== 0) closing = closing.slice(closing.indexOf('\n\n') + 2);
  return {files, seconds, status: run.status, summary, closing};
}

// ---- serving the page ----

function serve(dir) {
  const types = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css'};
  const server = http.createServer((req, res) => {
    const name = path.normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^\/+/, '');
    const file = path.join(dir, name || 'index.html');
    if (!file.startsWith(dir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream'});
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// ---- driving the page ----

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

async function waitFor(page, fn, what, timeout = 120000, ...a) {
  try {
    await page.waitForFunction(fn, {timeout, polling: 50}, ...a);
    return true;
  } catch (e) {
    check(false, what + ' (' + e.message.split('\n')[0] + ')');
    return false;
  }
}

class Session {
  constructor(browser, page, origin, downloads) {
    Object.assign(this, {browser, page, origin, downloads, requests: [], errors: []});
    page.on('request', (r) => this.requests.push(r.url()));
    page.on('console', (m) => { if (m.type() === 'error') this.errors.push(m.text()); });
    page.on('pageerror', (e) => this.errors.push(String(e)));
  }

  // The window as the user sees it, scrolled to the part that changed last.
  async shot(name) {
    await this.page.evaluate(() => {
      const shown = ['result', 'failure', 'work', 'accounts-section'].find((id) => !document.getElementById(id).hidden);
      if (shown) document.getElementById(shown).scrollIntoView();
    });
    await this.page.screenshot({path: path.join(out, args.browser + '-' + name + '.png')});
  }

  // The files the page holds let go of, as a user starting again would.
  async forget() {
    await this.page.evaluate(() => {
      if (!document.getElementById('given').hidden) document.getElementById('forget').click();
    });
  }

  // add: to the files given before, as a second choice.
  async give(dir, names, add = false) {
    if (!add) await this.forget();
    const input = await this.page.$('#pick-files');
    // A fresh list every time: the same files given twice would not fire a change.
    await this.page.evaluate(() => { document.getElementById('pick-files').value = ''; });
    await input.uploadFile(...names.map((n) => path.join(dir, n)));
    return this.listed();
  }

  // The folder picked whole, and files dropped onto the page.
  async giveFolder(dir) {
    await this.forget();
    await this.page.evaluate(() => { document.getElementById('pick-folder').value = ''; });
    await (await this.page.$('#pick-folder')).uploadFile(dir);
    return this.listed();
  }

  // Files made in the page and dropped by script: Firefox's driver has no
  // drop of files.
  async drop(dir, names) {
    await this.forget();
    const files = names.map((n) => ({name: n, bytes: [...fs.readFileSync(path.join(dir, n))]}));
    await this.page.evaluate(() => { document.getElementById('accounts-section').hidden = true; });
    await this.page.evaluate((files) => {
      const dt = new DataTransfer();
      for (const f of files) dt.items.add(new File([new Uint8Array(f.bytes)], f.name));
      document.getElementById('drop').dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));
    }, files);
    return this.listed();
  }

  // The browser's own drop: its input domain's drag events carrying real
  // paths (files or a folder), onto the drop zone.
  async realDrop(paths) {
    await this.forget();
    const zone = await this.page.$('#drop');
    await zone.evaluate((e) => e.scrollIntoView());
    const box = await zone.boundingBox();
    const x = box.x + box.width / 2, y = box.y + box.height / 2;
    const cdp = await this.page.createCDPSession();
    const data = {items: [], files: paths, dragOperationsMask: 1};
    for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', {type, x, y, data});
    await cdp.detach();
    return this.listed();
  }

  // The accounts listed, or what the page said instead ("failed: ...").
  async listed() {
    await waitFor(this.page, () => (!document.getElementById('accounts-section').hidden ||
      !document.getElementById('failure').hidden) && document.getElementById('work').hidden, 'the accounts are listed');
    const failed = await this.page.$eval('#failure', (e) => !e.hidden && e.textContent);
    if (failed) return ['failed: ' + failed];
    return this.page.$$eval('#accounts li, #alone li', (l) => l.map((e) => e.textContent.trim()));
  }

  async press(text) {
    const buttons = await this.page.$$('button');
    for (const b of buttons)
      if ((await b.evaluate((e) => e.textContent)) === text) return b.click();
    check(false, 'a button "' + text + '"');
  }

  // Waits for the result with its table, or the failure; the time from
  // the click (this.offered: to the first downloads offered).
  async finish(text) {
    const started = Date.now();
    await this.press(text);
    await waitFor(this.page, () => !document.getElementById('result').hidden ||
      !document.getElementById('failure').hidden, 'the run ends: ' + text, 600000);
    this.offered = (Date.now() - started) / 1000;
    await this.tableMade();
    return (Date.now() - started) / 1000;
  }

  async tableMade() {
    await waitFor(this.page, () => document.getElementById('result').dataset.table === 'ready' ||
      !document.getElementById('failure').hidden, 'the table is made', 600000);
  }

  // Every file offered, downloaded through the browser.
  async download() {
    const links = await this.page.$$('#downloads a');
    const got = {};
    for (const a of links) {
      const name = await a.evaluate((e) => e.download);
      const file = path.join(this.downloads, name);
      fs.rmSync(file, {force: true});
      await a.click();
      // Done when no partial file is left and the size holds still.
      const until = Date.now() + 60000;
      let size = -1;
      for (;;) {
        await sleep(50);
        const partial = fs.readdirSync(this.downloads).some((f) => f.endsWith('.part') || f.endsWith('.crdownload'));
        const now = fs.existsSync(file) && !partial ? fs.statSync(file).size : -1;
        if ((now >= 0 && now === size) || Date.now() > until) break;
        size = now;
      }
      check(fs.existsSync(file), 'downloaded ' + name);
      if (fs.existsSync(file)) got[name] = fs.readFileSync(file);
    }
    return got;
  }
}

async function open(browserName, origin) {
  const downloads = fs.mkdtempSync(path.join(work, 'downloads-'));
  const firefox = browserName === 'firefox';
  const browser = await puppeteer.launch({
    browser: firefox ? 'firefox' : 'chrome',
    executablePath: firefox ? '/usr/bin/firefox-esr' : '/usr/bin/chromium',
    headless: true,
    args: firefox ? [] : ['--no-sandbox', '--disable-dev-shm-usage', '--no-first-run', '--disable-gpu'],
    extraPrefsFirefox: {
      'browser.download.dir': downloads, 'browser.download.folderList': 2,
      'browser.download.useDownloadDir': true, 'browser.download.always_ask_before_handling_new_types': false,
      'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream',
    },
  });
  const page = await browser.newPage();
  if (!firefox) {
    const cdp = await browser.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
  }
  await page.setViewport({width: 1100, height: 900});
  const s = new Session(browser, page, origin, downloads);
  await page.goto(origin + '/index.html', {waitUntil: 'load'});
  return s;
}

// ---- the checks ----

// The results of a converted account against the Linux programs'.
async function compareResult(s, label, expected, extra = {}) {
  await s.tableMade();
  const failed = await s.page.$eval('#failure', (e) => !e.hidden && e.textContent);
  check(!failed, label + ': converted (' + failed + ')');
  if (failed) return;
  const got = await s.download();
  const want = Object.assign({}, expected.files, extra);
  check(JSON.stringify(Object.keys(got).sort()) === JSON.stringify(Object.keys(want).sort()),
    label + ': offered ' + Object.keys(got).join(' '));
  for (const [name, bytes] of Object.entries(want))
    check(got[name] && Buffer.compare(got[name], bytes) === 0, label + ': ' + name + ' is byte for byte the Linux one');
  // The programs' summary in the page's form, without the commands a
  // terminal's user is given (indented lines) nor the words that lead to them.
  const words = (text) => text.split('\n').filter((line) => !line.startsWith('    ')).join('\n');
  const want_summary = words(expected.summary).replace(/^conv[57]: /, '').replace(/; [^;]*:$/, '')
    .replace(' written to convert.asc', ' ready to download')
    .replace(' (--duplicates FILE lists them all)', ' (all in repeated-serials.txt, ready to download)');
  const summary = words(await s.page.$eval('#summary', (e) => e.textContent));
  check(summary === want_summary, label + ': summary "' + summary + '" is "' + want_summary + '"');
  const closing = await s.page.$eval('#closing', (e) => e.textContent);
  check(closing === expected.closing, label + ': the closing text is the programs\' (' + JSON.stringify(closing) + ')');
  const missing = await s.page.$eval('#missing', (e) => !e.hidden && e.textContent);
  check(!!missing === (expected.status !== 0), label + ': bonds said missing only when the programs say so: ' + missing);
  const bonds = JSON.parse(expected.files['convert.json'].toString('utf8')).bonds;
  // The first rows, in date order (convert.asc's order within a month), undated last.
  const dated = bonds.map((b, i) => [b.issue_date || '\uffff', i]).sort((x, y) => (x[0] < y[0] ? -1 : x[0] > y[0] ? 1 : x[1] - y[1]));
  const rows = await s.page.$$eval('#bonds tbody tr', (l) => l.map((r) => [...r.cells].map((c) => c.textContent)));
  const shown = Math.min(bonds.length, 200);
  check(rows.length === shown, label + ': ' + rows.length + ' rows shown of ' + shown);
  for (let i = 0; i < Math.min(rows.length, shown); ++i) {
    const b = bonds[dated[i][1]];
    const issue = b.issue_date ? b.issue_date.slice(5) + '/' + b.issue_date.slice(0, 4) : b.month + '/' + b.year;
    const wantRow = [b.serial, b.series, String(b.value), issue];
    if (JSON.stringify(rows[i]) !== JSON.stringify(wantRow)) {
      check(false, label + ': row ' + i + ' ' + JSON.stringify(rows[i]) + ' is ' + JSON.stringify(wantRow));
      break;
    }
  }
  // Totals by series.
  const totals = await s.page.$$eval('#totals tbody tr', (l) => l.map((r) => [...r.cells].map((c) => c.textContent)));
  const value = bonds.reduce((sum, b) => sum + (typeof b.value === 'number' ? b.value : 0), 0);
  const count = bonds.length === 1 ? '1 bond' : bonds.length.toLocaleString('en-US') + ' bonds';
  check(totals.length === 1 && totals[0][1] === count && totals[0][2] === '$' + value.toLocaleString('en-US'),
    label + ': totals ' + JSON.stringify(totals) + ', want ' + count + ' $' + value);
  // The chart has bars in the bars' colour.
  const bars = await s.page.$eval('#chart', (c) => {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] === 0 && d[i + 1] === 0 && d[i + 2] === 0xaa) ++n;
    return n;
  });
  check(bonds.length === 0 || bars > 100, label + ': the chart is drawn (' + bars + ' bar pixels)');
  // Its figures as a table: the face value of every year, summing to the total.
  const figures = await s.page.$$eval('#chart-figures tbody tr', (l) => l.map((r) => [...r.cells].map((c) => c.textContent)));
  const years = new Set(bonds.filter((b) => b.issue_date && typeof b.value === 'number').map((b) => b.issue_date.slice(0, 4)));
  const charted = figures.reduce((sum, f) => sum + Number(f[1].replace(/[$,]/g, '')), 0);
  const dollars = bonds.reduce((sum, b) => sum + (b.issue_date && typeof b.value === 'number' ? b.value : 0), 0);
  check(figures.length === years.size && charted === dollars,
    label + ': the chart\'s figures as a table: ' + figures.length + ' years, $' + charted + ' of $' + dollars);
}

async function scenario(s, where) {
  const a = path.join(work, 'accounts');
  const names = (dir) => fs.readdirSync(dir).filter((f) => !f.startsWith('convert.'));

  // The samples: a version-7 account and the version-5 file, in one folder.
  const listed = await s.give(path.join(a, 'samples'), names(path.join(a, 'samples')));
  check(listed.length === 2 && listed[0] === 'ROBIN: 18 bonds, version 7 Convert ROBIN' &&
        listed[1] === 'pellin: 17 bonds, version 5 Convert pellin',
    where + ': the samples listed: ' + JSON.stringify(listed));
  await s.shot(where + '-accounts');
  {
    const samples = JSON.stringify(listed);
    // Firefox's driver sets files only, not a folder, on an input, and
    // drops no files: there the page's File objects are dropped by script.
    if (args.browser === 'chromium') {
      const folder = await s.giveFolder(path.join(a, 'samples'));
      check(JSON.stringify(folder) === samples, where + ': the folder picked lists the same: ' + JSON.stringify(folder));
      const files = await s.realDrop(names(path.join(a, 'samples')).map((n) => path.join(a, 'samples', n)));
      check(JSON.stringify(files) === samples, where + ': the files dropped by the browser list the same: ' +
        JSON.stringify(files));
      const dropped = await s.realDrop([path.join(a, 'samples')]);
      check(JSON.stringify(dropped) === samples, where + ': the folder dropped by the browser lists the same: ' +
        JSON.stringify(dropped));
      if (where === 'file') await s.shot(where + '-dropped');
    }
    const dropped = await s.drop(path.join(a, 'samples'), names(path.join(a, 'samples')));
    check(JSON.stringify(dropped) === samples, where + ': the files dropped list the same: ' + JSON.stringify(dropped));
  }
  if (where === 'served') {
    // By keyboard: Tab to the button, Enter.
    let focused = '';
    for (let i = 0; i < 20 && focused !== 'Convert ROBIN'; ++i) {
      await s.page.keyboard.press('Tab');
      focused = await s.page.evaluate(() => document.activeElement.textContent);
    }
    check(focused === 'Convert ROBIN', where + ': Tab reaches the Convert button');
    await s.page.keyboard.press('Enter');
    await waitFor(s.page, () => !document.getElementById('result').hidden, 'Enter converts');
  } else {
    await s.finish('Convert ROBIN');
  }
  await compareResult(s, where + ' ROBIN', expected.robin);
  await s.shot(where + '-robin');
  await s.finish('Convert pellin');
  await compareResult(s, where + ' pellin (version 5)', expected.pellin);

  // The large account: bytes of code page 437, commas, quotes, repeated serials.
  await s.give(path.join(a, 'big'), ['BIG.dat', 'BIG.idx']);
  const took = await s.finish('Convert BIG');
  const inside = await s.page.$eval('#result', (e) => e.dataset.seconds);
  log(where + ': ' + args.big + ' bonds converted in ' + took.toFixed(2) + ' s from the click (' + inside + ' s in the module, three formats)');
  await compareResult(s, where + ' BIG', expected.big);
  await narrowAndBig(s, where);
  if (where === 'served') {
    await s.shot(where + '-big');
    // Sorting by face value: smallest first, then largest first.
    await s.press('Face value');
    const low = await s.page.$eval('#bonds tbody tr td:nth-child(3)', (e) => e.textContent);
    await s.press('Face value');
    const high = await s.page.$eval('#bonds tbody tr td:nth-child(3)', (e) => e.textContent);
    check(low === '25' && high === '10000', where + ': sorted by face value: ' + low + ', then ' + high);
    await s.press('Next rows');
    const second = await s.page.$eval('#rows-shown', (e) => e.textContent);
    check(/^Rows 201 to 400 of /.test(second), where + ': the next rows: ' + second);
  }

  // A damaged index: the programs' explanation, then the bonds got back.
  const damaged = await s.give(path.join(a, 'damaged'), ['DAMAGED.dat', 'DAMAGED.idx']);
  check(damaged.length === 1 && /^DAMAGED: the index DAMAGED\.idx is damaged, version 7\. /.test(damaged[0]) &&
    !terminalWords.test(damaged[0]), where + ': the damaged index listed in an owner\'s words: ' + JSON.stringify(damaged));
  await s.finish('Convert DAMAGED');
  const said = await s.page.$eval('#failure', (e) => !e.hidden && e.textContent);
  check(said && said.includes(pageForm('index-damaged', {index: 'DAMAGED.idx', data: 'DAMAGED.dat'})) &&
    !terminalWords.test(said), where + ': the damaged index is explained in an owner\'s words: ' + said);
  check((await s.page.$$('#downloads a')).length === 0, where + ': nothing offered after the failure');
  await s.shot(where + '-damaged');
  await s.finish('Get the bonds back from DAMAGED');
  const back = await s.page.$eval('#recovered', (e) => e.textContent);
  check(back.startsWith(expected.recoveredCount), where + ': "' + back + '" says ' + expected.recoveredCount);
  // The report is bptool's, as a download.
  await compareResult(s, where + ' recovered', expected.recovered,
    {'DAMAGED-recovered.idx': expected.recoveredIndex, 'recovery-report.txt': expected.recoverReport});
  await s.shot(where + '-recovered');
  // And the records no entry names, added.
  await s.finish('Also add the records of DAMAGED.dat that no entry names');
  await compareResult(s, where + ' recovered with the unnamed records', expected.unnamed,
    {'DAMAGED-recovered.idx': expected.unnamedIndex, 'recovery-report.txt': expected.unnamedReport});

  // A data file without its index: the index made again from it.
  const alone = await s.give(path.join(a, 'alone'), ['LONE.dat']);
  check(alone.some((l) => l.startsWith(pageForm('index-missing', {data: 'LONE.dat', index: 'LONE.idx'}))),
    where + ': the missing index said: ' + JSON.stringify(alone));
  await s.finish('Make the index from LONE.dat');
  await compareResult(s, where + ' index made from the data file', expected.lone.files,
    {'LONE.idx': expected.lone.index, 'recovery-report.txt': expected.lone.report});

  await deadEnds(s, where);

  await namesAndFiles(s, where);

  // A data file cut short: the bonds that could be read, and the loss said.
  await s.give(path.join(a, 'cut'), ['CUT.dat', 'CUT.idx']);
  await s.finish('Convert CUT');
  await compareResult(s, where + ' cut data file', expected.cut);
  if (where === 'served') await s.shot(where + '-cut');
}

// A window 400 pixels wide with a 32-pixel font (the page sizes in rem, so
// the root's font is the user's): nothing spills past the window's
// edge; disabled buttons look unlike enabled ones.
async function narrowAndBig(s, where) {
  await s.page.evaluate(() => { document.documentElement.style.fontSize = '32px'; });
  await s.page.setViewport({width: 400, height: 800});
  const spill = await s.page.evaluate(() => {
    const out = [];
    if (document.scrollingElement.scrollWidth > window.innerWidth) out.push('page ' + document.scrollingElement.scrollWidth);
    // A table may scroll in its frame; the frame keeps to the window.
    for (const sel of ['h1', '.title-window .frame', '.table-wrap', '#summary', '#downloads', '.pager', '#chart'])
      for (const e of document.querySelectorAll(sel)) {
        const r = e.getBoundingClientRect();
        if (r.right > window.innerWidth + 1) out.push(sel + ' ' + Math.round(r.right));
      }
    return out;
  });
  check(spill.length === 0, where + ': at 400 px with a 32 px font nothing spills: ' + spill.join(', '));
  const look = await s.page.evaluate(() => ['prev', 'next'].map((id) => {
    const b = document.getElementById(id), st = getComputedStyle(b);
    return [b.disabled, st.backgroundColor, st.borderStyle, st.color].join(' ');
  }));
  check(look[0].startsWith('true') && look[1].startsWith('false') && look[0].slice(5) !== look[1].slice(6),
    where + ': a disabled button looks disabled: ' + JSON.stringify(look));
  await s.page.evaluate(() => document.getElementById('result').scrollIntoView());
  await s.page.screenshot({path: path.join(out, args.browser + '-' + where + '-narrow-big.png')});
  await s.page.evaluate(() => document.getElementById('totals').scrollIntoView());
  await s.page.screenshot({path: path.join(out, args.browser + '-' + where + '-narrow-big-totals.png')});
  await s.page.evaluate(() => document.querySelector('h1').scrollIntoView());
  await s.page.screenshot({path: path.join(out, args.browser + '-' + where + '-narrow-big-title.png')});
  await s.page.evaluate(() => { document.documentElement.style.fontSize = ''; });
  await s.page.setViewport({width: 1100, height: 900});
}

// Opened from inside the zip, Explorer unpacks the page alone: its own
// words say to unpack the zip.
async function unpacked(browserName) {
  const alone = fs.mkdtempSync(path.join(work, 'alone-'));
  fs.copyFileSync(path.join(pageDir, 'index.html'), path.join(alone, 'index.html'));
  const s = await open(browserName, 'file://' + alone);
  const said = await s.page.$eval('#unpack', (e) => e.offsetHeight > 0 && e.textContent.replace(/\s+/g, ' '));
  check(said && said.includes('unpack the zip first'), 'the page alone says to unpack the zip: ' + said);
  await s.shot('alone');
  await s.browser.close();
}

// Dead ends, each said as such with the next step, and no garbage offered.
async function deadEnds(s, where) {
  const ends = path.join(work, 'accounts', 'ends');
  const listed = await s.give(ends, ['EMPTY.dat', 'EMPTY.idx', 'PIC.dat', 'PIC.idx', 'X.dat']);
  const want = [(l) => l === pageForm('account-empty', {name: 'EMPTY', data: 'EMPTY.dat'}),
    (l) => /^PIC: the index PIC\.idx is damaged, version 7\. Convert PICGet the bonds back from PIC$/.test(l),
    (l) => l === pageForm('data-not-bonds', {data: 'X.dat'})];
  check(listed.length === 3 && want.every((w, i) => w(listed[i])) && !listed.some((l) => terminalWords.test(l)),
    where + ': the dead ends listed: ' + JSON.stringify(listed));
  await s.finish('Get the bonds back from PIC');
  const said = await s.page.$eval('#failure', (e) => !e.hidden && e.textContent);
  check(said && said.includes(pageForm('recovery-failed', {damaged: 'PIC.idx', data: 'PIC.dat'})) &&
    !terminalWords.test(said),
    where + ': a picture as the index: ' + said);
  check((await s.page.$$('#downloads a')).length === 0, where + ': nothing offered from a picture as the index');
  if (where === 'served') await s.shot(where + '-picture');
  await s.finish('Make a new index from PIC.dat');
  await compareResult(s, where + ' PIC.idx made anew from PIC.dat', expected.pic.files,
    {'PIC.idx': expected.pic.index, 'recovery-report.txt': expected.pic.report});
}

// Accounts under any names, files beside them, and files given in turn.
async function namesAndFiles(s, where) {
  const a = path.join(work, 'accounts');
  // Each account listed under the version its bytes are of and converted
  // as the program of that version converts it under the names it expects.
  const cases = [
    {what: 'a version-5 pair under another name', dir: 'wrong', files: ['OLD5.dat', 'OLD5.idx'],
      listed: ['OLD5: 17 bonds, version 5 Convert OLD5'], convert: [['OLD5', expected.old5]]},
    {what: 'a version-7 account named pellin', dir: 'pellin7', files: ['pellin.dat', 'pellin.idx'],
      listed: ['pellin: 18 bonds, version 7 Convert pellin'], convert: [['pellin', expected.pellin7]]},
    {what: 'the two files in cases of their own', dir: 'mixed', files: ['robin.DAT', 'Robin.idx'],
      listed: ['robin: 18 bonds, version 7 Convert robin'], convert: [['robin', expected.mixed]]},
    {what: 'case twins', dir: 'twins', files: ['ROBIN.dat', 'ROBIN.idx', 'robin.dat', 'robin.idx'],
      listed: ['ROBIN: 18 bonds, version 7 Convert ROBIN', 'robin: 40 bonds, version 7 Convert robin'],
      convert: [['ROBIN', expected.robin], ['robin', expected.twin]]},
  ];
  for (const c of cases) {
    const listed = await s.give(path.join(a, c.dir), c.files);
    check(JSON.stringify(listed) === JSON.stringify(c.listed), where + ': ' + c.what + ' listed: ' + JSON.stringify(listed));
    for (const [name, want] of c.convert) {
      await s.finish('Convert ' + name);
      const said = await s.page.$eval('#result-title', (e) => e.textContent);
      check(said.includes(name), where + ': ' + c.what + ': the result names ' + name + ': ' + said);
      await compareResult(s, where + ' ' + c.what + ' ' + name, want);
    }
  }
  if (where === 'served') await s.shot(where + '-twins');

  // The two files given one after the other add up.
  const first = await s.give(path.join(a, 'samples'), ['ROBIN.dat']);
  check(first.some((l) => l.startsWith(pageForm('index-missing', {data: 'ROBIN.dat', index: 'ROBIN.idx'}))),
    where + ': the data file alone: ' + JSON.stringify(first));
  const both = await s.give(path.join(a, 'samples'), ['ROBIN.idx'], true);
  check(JSON.stringify(both) === JSON.stringify(['ROBIN: 18 bonds, version 7 Convert ROBIN']),
    where + ': the index given next makes the account: ' + JSON.stringify(both));

  // A film beside the accounts (2.5 GB, sparse) is never read.
  const film = path.join(a, 'film');
  let started = Date.now();
  const beside = await s.give(film, fs.readdirSync(film));
  const listing = (Date.now() - started) / 1000;
  check(JSON.stringify(beside) === JSON.stringify(['ROBIN: 18 bonds, version 7 Convert ROBIN',
    'pellin: 17 bonds, version 5 Convert pellin']), where + ': the accounts beside a film: ' + JSON.stringify(beside));
  const took = await s.finish('Convert ROBIN');
  log(where + ': beside a 2.5 GB film: listed in ' + listing.toFixed(2) + ' s, ROBIN converted in ' + took.toFixed(2) + ' s');
  await compareResult(s, where + ' ROBIN beside a film', expected.robin);

  // A file changed after it was given: said so; the others still convert.
  const changed = path.join(a, 'changed-' + where);
  fs.cpSync(path.join(a, 'samples'), changed, {recursive: true});
  fs.writeFileSync(path.join(changed, 'notes.txt'), 'bonds to buy\n');
  await s.give(changed, fs.readdirSync(changed));
  fs.writeFileSync(path.join(changed, 'notes.txt'), 'bonds bought in May\n');
  await s.finish('Convert ROBIN');
  await compareResult(s, where + ' ROBIN after notes.txt changed', expected.robin);
  fs.truncateSync(path.join(changed, 'ROBIN.dat'), 240);
  const later = new Date(Date.now() + 5000);
  fs.utimesSync(path.join(changed, 'ROBIN.dat'), later, later);
  await s.finish('Convert ROBIN');
  const said = await s.page.$eval('#failure', (e) => !e.hidden && e.textContent);
  const changedWords = pageForm('file-changed', {file: 'ROBIN.dat'});
  check(said && said.includes(changedWords),
    where + ': a changed file is said: ' + said);
  check((await s.page.$$('#downloads a')).length === 0, where + ': nothing offered from a changed file');
  if (where === 'served') await s.shot(where + '-changed');
  await s.finish('Convert pellin');
  await compareResult(s, where + ' pellin after ROBIN.dat changed', expected.pellin);
  // Listed again (a file added), the account says so; chosen again, it is read as it is now.
  const again = await s.give(changed, ['notes.txt'], true);
  check(again[0] === 'ROBIN: ' + changedWords &&
    again[1] === 'pellin: 17 bonds, version 5 Convert pellin', where + ': listed again after the change: ' + JSON.stringify(again));
  const chosen = await s.give(changed, ['ROBIN.dat'], true);
  check(chosen[0] === 'ROBIN: 18 bonds, version 7; ROBIN.dat holds 10 records Convert ROBIN',
    where + ': ROBIN.dat chosen again: ' + JSON.stringify(chosen));
}

async function longRun(s) {
  const dir = path.join(work, 'accounts', 'huge');
  await s.give(dir, ['HUGE.dat', 'HUGE.idx']);
  // Cancelled part way: nothing is offered.
  await s.press('Convert HUGE');
  await waitFor(s.page, () => document.getElementById('progress').value > 0.05, 'the progress bar moves');
  await s.shot('progress');
  await s.press('Cancel');
  await waitFor(s.page, () => !document.getElementById('failure').hidden, 'the cancel is said');
  check((await s.page.$$('#downloads a')).length === 0 && await s.page.$eval('#result', (e) => e.hidden),
    'a cancelled run offers nothing');
  const cancelled = await s.page.$eval('#failure-text', (e) => e.textContent);
  check(cancelled === pageForm('cancelled', {}), 'the cancel is said as the table says it: ' + cancelled);
  await s.shot('cancelled');
  // Files given during a run: the page asks first.  No: the run goes on
  // and the files are added after it.  Yes: the run stops, silently, and
  // the files are listed.
  const samples = path.join(work, 'accounts', 'samples');
  for (const answer of ['dismiss', 'accept']) {
    await s.press('Convert HUGE');
    await waitFor(s.page, () => document.getElementById('progress').value > 0.05, 'the progress bar moves');
    let asked = '';
    s.page.once('dialog', (d) => { asked = d.message(); d[answer]().catch(() => {}); });
    const input = await s.page.$('#pick-files');
    await s.page.evaluate(() => { document.getElementById('pick-files').value = ''; });
    await input.uploadFile(...(answer === 'dismiss' ? ['ROBIN.dat', 'ROBIN.idx'] : ['pellin.dat', 'pellin.idx'])
      .map((n) => path.join(samples, n)));
    check(asked === pageForm('stop-for-files', {}),
      'huge: asked before new files stop the run: ' + asked);
    if (answer === 'dismiss') {
      await waitFor(s.page, () => !document.getElementById('result').hidden &&
        document.querySelectorAll('#accounts li').length === 2, 'the run ends, then the new files are listed', 600000);
      const title = await s.page.$eval('#result-title', (e) => e.textContent);
      check(title === '3. The bonds of HUGE', 'huge: the run went on: ' + title);
    } else {
      await s.listed();
      const after = await s.page.evaluate(() => ['result', 'failure', 'work'].map((id) => document.getElementById(id).hidden));
      check(JSON.stringify(after) === '[true,true,true]', 'huge: the run stopped for the new files, nothing said of it: ' + after);
    }
    const listed = await s.page.$$eval('#accounts li', (l) => l.map((e) => e.textContent.trim()));
    log('huge: files given during a run (' + answer + '): ' + JSON.stringify(listed));
  }
  // The whole run, the progress bar watched on the way, with the page's
  // longest task (what keeps it from answering) and the worker's heap.
  const seen = new Set();
  let workerHeap = 0;
  await s.page.evaluate(() => {
    window.longestTask = 0;
    new PerformanceObserver((l) => {
      for (const e of l.getEntries()) window.longestTask = Math.max(window.longestTask, e.duration);
    }).observe({entryTypes: ['longtask']});
  });
  const watch = setInterval(() => {
    s.page.$eval('#progress', (e) => e.value).then((v) => seen.add(Math.round(v * 10)), () => {});
    for (const w of s.page.workers())
      if (w.client) w.client.send('Runtime.getHeapUsage').then((h) => { workerHeap = Math.max(workerHeap, h.usedSize); }, () => {});
  }, 200);
  const took = await s.finish('Convert HUGE');
  clearInterval(watch);
  const pause = await s.page.evaluate(() => window.longestTask);
  const inside = await s.page.$eval('#result', (e) => +e.dataset.seconds);
  const memory = await s.page.$eval('#result', (e) => +e.dataset.memory);
  const folder = await s.page.$eval('#result', (e) => +e.dataset.folder);
  const metrics = args.browser === 'chromium' ? await s.page.metrics() : {};
  log('huge: ' + args.huge + ' bonds: ' + took.toFixed(2) + ' s from the click to the table (' + s.offered.toFixed(2) +
      ' s to the first downloads), ' + inside.toFixed(2) +
      ' s in the module (three formats); Linux programs ' + expected.huge.seconds.toFixed(2) + ' s for the same three; ratio ' +
      (inside / expected.huge.seconds).toFixed(2) + ' (module), ' + (took / expected.huge.seconds).toFixed(2) + ' (click to table)');
  const mib = (n) => (n / 1048576).toFixed(0) + ' MiB';
  log('huge: memory: the module ' + mib(memory) + ' of WebAssembly memory, its in-memory folder\'s files (the scratch ' +
      'files and the results, each in a buffer of its own; the chosen files are read in place) grown to ' + mib(folder) +
      ' in all' + (workerHeap ? ', the worker up to ' + mib(workerHeap) + ' of JavaScript heap' : '') +
      (metrics.JSHeapUsedSize ? ', the page ' + mib(metrics.JSHeapUsedSize) + ' of JavaScript heap after the run' : ''));
  log('huge: the page\'s longest task during the run: ' + pause.toFixed(0) + ' ms');

  check(seen.size >= 3, 'the progress bar moved through ' + [...seen].sort((x, y) => x - y).join(','));
  await compareResult(s, 'huge', expected.huge);
  await s.shot('huge');
  // Sorting the table of a million bonds, by serial, largest first.
  await s.press('Serial');
  const sortStart = Date.now();
  await s.press('Serial');
  const top = await s.page.$eval('#bonds tbody td', (e) => e.textContent);
  log('huge: sorted ' + args.huge + ' rows by serial in ' + (Date.now() - sortStart) + ' ms');
  check(top === 'H' + String(1000000000 + +args.huge - 1).slice(1), 'huge: the largest serial first: ' + top);

  // The index made anew from the data file alone, its report (a line a
  // record) a download only.
  const alone = path.join(work, 'accounts', 'huge-alone');
  fs.mkdirSync(alone);
  fs.copyFileSync(path.join(dir, 'HUGE.dat'), path.join(alone, 'HUGE.dat'));
  await s.give(alone, ['HUGE.dat']);
  workerHeap = 0;
  const heapWatch = setInterval(() => {
    for (const w of s.page.workers())
      if (w.client) w.client.send('Runtime.getHeapUsage').then((h) => { workerHeap = Math.max(workerHeap, h.usedSize); }, () => {});
  }, 200);
  const made = await s.finish('Make the index from HUGE.dat');
  clearInterval(heapWatch);
  const pageHeap = args.browser === 'chromium' ? (await s.page.metrics()).JSHeapUsedSize : 0;
  log('huge: the index made anew from ' + args.huge + ' records and converted: ' + made.toFixed(2) + ' s from the click; ' +
      'Linux programs ' + expected.hugeMade.seconds.toFixed(2) + ' s (recover, then the three formats); ratio ' +
      (made / expected.hugeMade.seconds).toFixed(2) + '; the worker up to ' + mib(workerHeap) + ' of JavaScript heap, the page ' +
      mib(pageHeap) + ' after it');
  const shown = await s.page.$eval('#result', (e) => e.textContent.length);
  check(shown < 100000, 'huge: the report is not on the page (' + shown + ' characters shown)');
  await compareResult(s, 'huge index made anew', expected.hugeMade.files,
    {'HUGE.idx': expected.hugeMade.index, 'recovery-report.txt': expected.hugeMade.report});
}

function checkQuiet(s, where) {
  const own = (u) => u.startsWith(s.origin + '/') || u.startsWith('blob:') || u.startsWith('data:');
  const strangers = s.requests.filter((u) => !own(u));
  check(strangers.length === 0, where + ': only the page\'s own files were asked for: ' + strangers.join(' '));
  const files = new Set(s.requests.filter((u) => u.startsWith(s.origin + '/')).map((u) => u.slice(s.origin.length + 1)));
  log(where + ': files asked for: ' + [...files].sort().join(' '));
  check(s.errors.length === 0, where + ': no console error: ' + s.errors.join(' | '));
}

// Nothing kept, and no connection allowed: a fetch of the page's own
// server is refused by the page's policy (so it comes after the console
// check: the refusal is reported there).
async function checkSealed(s, where, served) {
  const kept = await s.page.evaluate(() => {
    const count = (store) => { try { return store.length; } catch (e) { return 0; } };
    return [document.cookie, count(localStorage), count(sessionStorage)];
  });
  check(JSON.stringify(kept) === '["",0,0]', where + ': no cookie, nothing stored: ' + JSON.stringify(kept));
  const before = s.requests.length;
  const fetched = await s.page.evaluate((url) => fetch(url).then(() => 'fetched', (e) => 'refused'), served + '/index.html');
  check(fetched === 'refused' && s.requests.length === before, where + ': a connection is refused: ' + fetched);
}

// ---- main ----

let expected;
(async () => {
  const a = path.join(work, 'accounts');
  mkbonds(path.join(a, 'samples'), 7, 'ROBIN', fs.readFileSync(path.join(examples, 'robin.csv')));
  mkbonds(path.join(a, 'samples'), 5, 'pellin', fs.readFileSync(path.join(examples, 'pellin.csv')));
  mkbonds(path.join(a, 'big'), 7, 'BIG', bigCsv(+args.big));
  mkbonds(path.join(a, 'damaged'), 7, 'DAMAGED', bigCsv(5000));
  mkbonds(path.join(a, 'alone'), 7, 'LONE', fs.readFileSync(path.join(examples, 'robin.csv')));
  fs.rmSync(path.join(a, 'alone', 'LONE.idx'));
  mkbonds(path.join(a, 'wrong'), 5, 'pellin', fs.readFileSync(path.join(examples, 'pellin.csv')));
  fs.renameSync(path.join(a, 'wrong', 'pellin.dat'), path.join(a, 'wrong', 'OLD5.dat'));
  fs.renameSync(path.join(a, 'wrong', 'pellin.idx'), path.join(a, 'wrong', 'OLD5.idx'));
  mkbonds(path.join(a, 'pellin7'), 7, 'pellin', fs.readFileSync(path.join(examples, 'robin.csv')));
  mkbonds(path.join(a, 'mixed'), 7, 'ROBIN', fs.readFileSync(path.join(examples, 'robin.csv')));
  fs.renameSync(path.join(a, 'mixed', 'ROBIN.dat'), path.join(a, 'mixed', 'robin.DAT'));
  fs.renameSync(path.join(a, 'mixed', 'ROBIN.idx'), path.join(a, 'mixed', 'Robin.idx'));
  mkbonds(path.join(a, 'twins'), 7, 'ROBIN', fs.readFileSync(path.join(examples, 'robin.csv')));
  mkbonds(path.join(a, 'twin'), 7, 'robin', bigCsv(40));
  for (const f of ['robin.dat', 'robin.idx']) fs.copyFileSync(path.join(a, 'twin', f), path.join(a, 'twins', f));
  fs.cpSync(path.join(a, 'samples'), path.join(a, 'film'), {recursive: true});
  const filmFd = fs.openSync(path.join(a, 'film', 'holiday.mp4'), 'w');
  fs.ftruncateSync(filmFd, 2.5 * 1024 * 1024 * 1024);
  fs.closeSync(filmFd);
  mkbonds(path.join(a, 'cut'), 7, 'CUT', bigCsv(3000));
  // Dead ends: an empty account (as the old program makes one), a picture
  // as the index of a good data file, random bytes as a data file.
  const ends = path.join(a, 'ends');
  mkbonds(ends, 7, 'PIC', fs.readFileSync(path.join(examples, 'robin.csv')));
  fs.writeFileSync(path.join(ends, 'PIC.idx'), Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), noise(3000)]));
  fs.writeFileSync(path.join(ends, 'EMPTY.dat'), '');
  fs.writeFileSync(path.join(ends, 'EMPTY.idx'), '');
  fs.writeFileSync(path.join(ends, 'X.dat'), noise(24 * 100000));
  fs.truncateSync(path.join(a, 'cut', 'CUT.dat'), 24 * 2000 + 10);
  // The index cut short.
  const idxFile = path.join(a, 'damaged', 'DAMAGED.idx');
  fs.truncateSync(idxFile, 100000);

  expected = {
    robin: linux(path.join(a, 'samples'), 'ROBIN', 7),
    pellin: linux(path.join(a, 'samples'), 'pellin', 5),
    big: linux(path.join(a, 'big'), 'BIG', 7),
  };
  expected.cut = linux(path.join(a, 'cut'), 'CUT', 7);
  expected.pellin7 = linux(path.join(a, 'pellin7'), 'pellin', 7);
  expected.mixed = linux(path.join(a, 'mixed'), 'robin', 7);
  expected.twin = linux(path.join(a, 'twin'), 'robin', 7);
  // conv5's files for OLD5.* under the names it expects; the JSON names
  // the account as the files were given.
  const asPellin = fs.mkdtempSync(path.join(work, 'pellin-'));
  for (const ext of ['dat', 'idx']) fs.copyFileSync(path.join(a, 'wrong', 'OLD5.' + ext), path.join(asPellin, 'pellin.' + ext));
  expected.old5 = linux(asPellin, 'pellin', 5);
  expected.old5.files['convert.json'] = Buffer.from(expected.old5.files['convert.json'].toString('utf8')
    .replace('"account": "pellin"', '"account": "OLD5"'));
  expected.old5.summary = expected.old5.summary.replace('pellin.dat', 'OLD5.dat');
  check(expected.cut.status === 1, 'conv7 ends a cut data file with status 1');
  // What the programs say of the damaged index and the wrong version, and what recover gets back.
  const said = (dir, account) => {
    // Run in the account's folder, as the page's files are named: the
    // commands after the words name them from there.
    const r = program('conv7', ['-o', '-', account], path.join(a, dir));
    check(r.status === 1, 'conv7 refuses ' + account);
    return r.stderr.trim().split('\n').filter((line) => !line.startsWith('    ')).pop();
  };
  said('damaged', 'DAMAGED');
  said('wrong', 'OLD5');  // the page converts it as conv5 does
  // bptool recover --data as the page runs it: in the folder, by the names.
  const fromData = (data, name) => {
    const dir = fs.mkdtempSync(path.join(work, 'from-data-'));
    fs.copyFileSync(data, path.join(dir, name + '.dat'));
    // The report (a line a record) to a file, as a terminal's user would
    // keep it: a pipe to this test would be timed too.
    const report = path.join(work, name + '-' + path.basename(dir) + '-report.txt');
    const fd = fs.openSync(report, 'w');
    const started = process.hrtime.bigint();
    const r = spawnSync(tool('bptool'), ['recover', '--data', name + '.dat', '--v7', '-o', name + '.idx'],
      {cwd: dir, stdio: ['ignore', 'ignore', fd]});
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    fs.closeSync(fd);
    check(r.status === 0, 'bptool makes ' + name + '.idx');
    const files = linux(dir, name, 7);
    return {index: fs.readFileSync(path.join(dir, name + '.idx')), report: fs.readFileSync(report), files,
      seconds: seconds + files.seconds};
  };
  expected.lone = fromData(path.join(a, 'alone', 'LONE.dat'), 'LONE');
  expected.pic = fromData(path.join(a, 'ends', 'PIC.dat'), 'PIC');
  // bptool recover as the page runs it: in the account's folder, by the files' names.
  const recovered = (unnamed) => {
    const fixed = fs.mkdtempSync(path.join(work, 'fixed-'));
    fs.copyFileSync(path.join(a, 'damaged', 'DAMAGED.dat'), path.join(fixed, 'DAMAGED.dat'));
    fs.copyFileSync(idxFile, path.join(fixed, 'DAMAGED.idx'));
    const r = spawnSync(tool('bptool'), ['recover', 'DAMAGED.idx', '-o', 'DAMAGED-recovered.idx', '--v7', '--data', 'DAMAGED.dat',
      ...(unnamed ? ['--add-unnamed'] : [])], {cwd: fixed, stdio: ['ignore', 'ignore', 'pipe'],
      // On the PATH, as installed: the commands of its report name it alone.
      env: {...process.env, PATH: path.dirname(tool('bptool')) + path.delimiter + process.env.PATH}});
    check(r.status === 0, 'bptool recovers DAMAGED.idx');
    fs.renameSync(path.join(fixed, 'DAMAGED-recovered.idx'), path.join(fixed, 'DAMAGED.idx'));
    return {index: fs.readFileSync(path.join(fixed, 'DAMAGED.idx')), report: Buffer.from(r.stderr), files: linux(fixed, 'DAMAGED', 7)};
  };
  const plain = recovered(false), unnamed = recovered(true);
  expected.recoveredIndex = plain.index;
  expected.recoverReport = plain.report;
  expected.recovered = plain.files;
  expected.unnamedIndex = unnamed.index;
  expected.unnamed = unnamed.files;
  expected.unnamedReport = unnamed.report;
  const count = JSON.parse(expected.recovered.files['convert.json']).bond_count;
  expected.recoveredCount = count.toLocaleString('en-US') + ' bonds came back';
  log('damaged: recover gets back ' + count + ' of 5000 bonds, ' +
      JSON.parse(expected.unnamed.files['convert.json']).bond_count + ' with --add-unnamed');
  if (+args.huge > 0) {
    mkbonds(path.join(a, 'huge'), 7, 'HUGE', hugeCsv(+args.huge));
    expected.huge = linux(path.join(a, 'huge'), 'HUGE', 7);
    expected.hugeMade = fromData(path.join(a, 'huge', 'HUGE.dat'), 'HUGE');
  }

  const size = fs.readdirSync(pageDir).reduce((n, f) => n + fs.statSync(path.join(pageDir, f)).size, 0);
  log('page: ' + fs.readdirSync(pageDir).sort().join(' ') + ': ' + size + ' bytes in all');
  check(size <= 1.5 * 1024 * 1024, 'the page and its files fit in 1.5 MB');

  const server = await serve(pageDir);
  const served = 'http://127.0.0.1:' + server.address().port;
  try {
    // Served from 127.0.0.1: every case, then the long run.
    let s = await open(args.browser, served);
    log(args.browser + ': ' + await s.browser.version());
    await scenario(s, 'served');
    if (+args.huge > 0) await longRun(s);
    // At a phone's width, and at 200% zoom (half the width in CSS pixels, twice the density).
    await s.page.setViewport({width: 390, height: 800});
    await s.shot('phone');
    await s.page.setViewport({width: 550, height: 450, deviceScaleFactor: 2});
    await s.shot('zoom200');
    checkQuiet(s, 'served');
    await checkSealed(s, 'served', served);
    await s.browser.close();
    // Opened from the folder.
    s = await open(args.browser, 'file://' + pageDir);
    check(await s.page.$('#unpack') === null, 'the page started: no word of unpacking');
    await scenario(s, 'file');
    checkQuiet(s, 'file');
    await checkSealed(s, 'file', served);
    await s.browser.close();
    await unpacked(args.browser);
  } catch (e) {
    check(false, 'the run: ' + (e && e.stack || e));
  } finally {
    server.close();
    fs.rmSync(work, {recursive: true, force: true});
  }
  log(failures === 0 ? 'all checks held' : failures + ' checks failed');
  process.exit(failures === 0 ? 0 : 1);
})();
