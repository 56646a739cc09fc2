// The live dashboard end to end in headless Chromium: quarvel-view live reads a stream while the
// page is open. The page must show the phase and the accuracy change, hold data in its charts,
// freeze on Pause and export the records; show the stream's text in its console, rejected lines
// marked, and empty it on Clear alone; zoom each chart on a dragged range; label a known tone's
// peak with its frequency on the spectrum's Hz axis; and show the board's state, with a banner
// when its run stops abnormally. Leaves a screenshot for people to look at.
//
// Environment: QUARVEL_VIEW (the program), QUARVEL_NODE_MODULES (with playwright-core),
// QUARVEL_SCREENSHOT (PNG to write), CHROMIUM (default /usr/bin/chromium), and the sources:
// QUARVEL_BOARD + QUARVEL_FIRMWARE to run the image on the virtual board (the tests that need
// the board are skipped without it), QUARVEL_SAMPLE_STREAM, a program that prints a stream, fed
// at a steady pace in its place for the first test.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  appendFileSync, closeSync, existsSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

const env = process.env;
const chromiumPath = env.CHROMIUM || '/usr/bin/chromium';
const require = createRequire(path.join(env.QUARVEL_NODE_MODULES, 'loader.js'));
const { chromium } = require('playwright-core');

const haveBoard = Boolean(env.QUARVEL_BOARD && existsSync(env.QUARVEL_BOARD)
  && existsSync(env.QUARVEL_FIRMWARE || ''));
const needsBoard = haveBoard ? {} : { skip: 'no virtual board (QUARVEL_BOARD, QUARVEL_FIRMWARE)' };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until `condition` holds; fails as soon as `cannotHold` gives a reason why it never will,
// or after a generous time-out.
async function waitFor(what, condition, cannotHold = async () => null, timeoutMs = 120000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const reason = await cannotHold();  // taken before the last look at the condition
    const value = await condition();
    if (value) return value;
    if (reason) throw new Error(`${reason} before ${what}`);
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

let browser = null;
const scratch = mkdtempSync(path.join(tmpdir(), 'quarvel-dashboard-'));
before(async () => {
  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  browser = await chromium.launch({
    executablePath: chromiumPath, headless: true, args: root ? ['--no-sandbox'] : [],
  });
});
after(async () => {
  if (browser) await browser.close();
  rmSync(scratch, { recursive: true, force: true });
});

// Starts quarvel-view live on a free port, reading its standard input, and opens the page.
async function openDashboard(args = []) {
  const view = spawn(env.QUARVEL_VIEW, ['live', '-', '--port', '0', ...args],
    { stdio: ['pipe', 'ignore', 'pipe'] });
  view.stdin.on('error', () => {});  // a source that goes on writing after the viewer ended
  let log = '';
  const url = await new Promise((resolve, reject) => {
    view.stderr.on('data', (chunk) => {
      log += chunk;
      const found = log.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (found) resolve(found[0]);
    });
    view.on('exit', (code) => reject(new Error(`quarvel-view ended early (${code}): ${log}`)));
  });
  const page = await browser.newPage({ viewport: { width: 1400, height: 1100 }, acceptDownloads: true });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(url);
  await page.waitForSelector('#connection.live');
  const snapshot = () => page.evaluate(() => window.quarvelDashboard.snapshot());
  // What ends a wait on the page at once: the viewer ended, the page failed, or (for a wait on
  // the stream's records, `stream` true) the page showed the stream's end.
  const cannotHold = (stream) => async () => {
    if (view.exitCode !== null || view.signalCode !== null) return 'quarvel-view ended';
    if (errors.length > 0) return `the page failed (${errors.join('; ')})`;
    if (stream && (await snapshot()).ended) return 'the stream ended';
    return null;
  };
  return {
    view, url, page, errors, snapshot,
    // Waits for a condition on the stream's records; { stream: false } for one that may still
    // come after the stream's end (the board's state, a switch on a finished stream).
    waitFor: (what, condition, { stream = true } = {}) => waitFor(what, condition, cannotHold(stream)),
    write: (text) => view.stdin.write(Buffer.from(text, 'latin1')),
    close: async () => { await page.close(); view.kill('SIGINT'); },
  };
}

// Runs the image on the virtual board with its serial output into `input`. With `log`, the
// board's standard error goes to that file and "exit status: N" is appended when it ends, as
// make run does for the dashboard.
function runBoard(args, input, log = null) {
  const stderr = log ? openSync(log, 'a') : 'ignore';
  const board = spawn(env.QUARVEL_BOARD, [env.QUARVEL_FIRMWARE, '--uart', '-', ...args],
    { stdio: ['ignore', 'pipe', stderr] });
  if (log) closeSync(stderr);
  const chunks = [];
  board.stdout.on('data', (chunk) => { chunks.push(chunk); input.write(chunk); });
  board.stdout.on('end', () => input.end());
  const exited = new Promise((resolve) => board.on('exit', (code) => {
    if (log) appendFileSync(log, `exit status: ${code}\n`);
    resolve(code);
  }));
  return {
    exited,
    text: () => Buffer.concat(chunks).toString('latin1'),
    stop: () => board.kill('SIGINT'),
  };
}

// A board's log (its standard error), empty, for quarvel-view live --board-log or
// --sample-rate-from.
let logs = 0;
function emptyLog() {
  logs += 1;
  const log = path.join(scratch, `board-${logs}.log`);
  writeFileSync(log, '');
  return log;
}

// Feeds the stream into the dashboard's standard input: the board's serial output as it runs,
// or the sample stream one record about every 120 ms.
function startSource(input) {
  if (haveBoard) {
    const board = runBoard(['--seconds', '60'], input);
    return { kind: 'virtual board', stop: board.stop };
  }
  const sample = spawn(env.QUARVEL_SAMPLE_STREAM, ['120'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const chunks = [];
  sample.stdout.on('data', (chunk) => chunks.push(chunk));
  let timer = null;
  sample.on('exit', () => {
    const bytes = Buffer.concat(chunks);
    let at = 0;
    timer = setInterval(() => {
      if (at >= bytes.length) { clearInterval(timer); return; }
      input.write(bytes.subarray(at, at + 1600));
      at += 1600;
    }, 120);
  });
  return { kind: 'sample stream', stop: () => clearInterval(timer) };
}

// Lines as the monitor ends them.
const lines = (texts) => texts.map((text) => `${text}\r\n`).join('');
const valueLine = '1.00, '.repeat(256);

test('the dashboard follows a running stream', { timeout: 300000 }, async () => {
  const dashboard = await openDashboard();
  const { page, snapshot } = dashboard;
  let source = null;
  try {
    // Nothing from elsewhere: every request the page made went to the dashboard itself.
    const external = [];
    page.on('request', (request) => {
      if (!request.url().startsWith(dashboard.url)) external.push(request.url());
    });

    source = startSource(dashboard.view.stdin);
    const phases = new Set();
    const accuracies = new Set();
    await dashboard.waitFor('three detection cycles', async () => {
      const now = await snapshot();
      phases.add(now.phase);
      if (now.accuracy !== '-') accuracies.add(now.accuracy);
      return now.cyclePoints >= 3 && now;
    });
    assert.ok([...phases].some((phase) => phase.startsWith('learning')), `phases seen: ${[...phases]}`);

    // Pause freezes the view while messages keep arriving; Resume catches up.
    await page.click('#pause');
    const frozen = await snapshot();
    assert.equal(frozen.paused, true);
    await dashboard.waitFor('messages while paused', async () => (await snapshot()).received >= frozen.received + 3);
    const still = await snapshot();
    assert.equal(still.cyclePoints, frozen.cyclePoints);
    assert.equal(still.waterfallRows, frozen.waterfallRows);
    assert.equal(still.consoleLines.length, frozen.consoleLines.length);
    await page.click('#pause');
    await dashboard.waitFor('the view to catch up', async () => (await snapshot()).cyclePoints > frozen.cyclePoints);

    const seen = await dashboard.waitFor('the accuracy to change', async () => {
      const now = await snapshot();
      phases.add(now.phase);
      if (now.accuracy !== '-') accuracies.add(now.accuracy);
      return accuracies.size >= 2 && now;
    });
    assert.ok([...phases].some((phase) => phase.startsWith('detecting')), `phases seen: ${[...phases]}`);
    // One-sided: bins 0 to 128, up to half the sample rate.
    assert.equal(seen.spectrumBins, 129);
    assert.ok(seen.referencePoints > 100, `reference points: ${seen.referencePoints}`);
    assert.ok(seen.detectionPoints > 100, `detection points: ${seen.detectionPoints}`);
    assert.ok(seen.waterfallRows >= 13, `waterfall rows: ${seen.waterfallRows}`);
    assert.match(await page.textContent('#accuracy'), /^(\d+|nan)$/);

    // Export: the button downloads the records held so far.
    const [csv] = await Promise.all([page.waitForEvent('download'), page.click('#export-csv')]);
    const rows = readFileSync(await csv.path(), 'utf8').trim().split('\n');
    assert.match(rows[0], /^kind,record,offset,index,score,accuracy,identity,v0,/);
    assert.ok(rows.length >= 1 + 13, `exported rows: ${rows.length}`);
    assert.ok(rows.some((row) => row.startsWith('detection,')));
    const [json] = await Promise.all([page.waitForEvent('download'), page.click('#export-json')]);
    const records = JSON.parse(readFileSync(await json.path(), 'utf8'));
    assert.equal(records[0].kind, 'greeting');

    if (env.QUARVEL_SCREENSHOT) await page.screenshot({ path: env.QUARVEL_SCREENSHOT, fullPage: true });
    assert.deepEqual(dashboard.errors, []);
    assert.deepEqual(external, []);
    const seenPhases = [...phases];
    console.log(`dashboard test: source ${source.kind}, ${seenPhases.length} phase texts from ` +
      `"${seenPhases[0]}" to "${seenPhases[seenPhases.length - 1]}", accuracies ${[...accuracies].join(' ')}`);
  } finally {
    if (source) source.stop();
    await dashboard.close();
  }
});

test('the console shows the stream line by line, the identity errors of a wrong sensor too',
  { ...needsBoard, timeout: 120000 }, async () => {
    const identity = 0x0a;
    const hex = identity.toString(16).padStart(2, '0');
    const dashboard = await openDashboard();
    try {
      const board = runBoard(['--seconds', '3', '--who-am-i', `0x${hex}`], dashboard.view.stdin);
      await board.exited;
      const sent = board.text().split('\r\n');
      if (sent[sent.length - 1] === '') sent.pop();  // after the last line end
      const shown = await dashboard.waitFor('every line in the console', async () => {
        const now = await dashboard.snapshot();
        return now.consoleLines.length === sent.length && now.consoleLines;
      }, { stream: false });
      assert.deepEqual(shown.map((line) => line.text), sent);
      assert.ok(sent.includes(`Error: who_am_i not recognized (${hex})`), `lines: ${sent}`);
      assert.deepEqual(shown.filter((line) => line.rejected), []);
      assert.deepEqual(dashboard.errors, []);
    } finally {
      await dashboard.close();
    }
  });

test('the console marks the lines the stream reader rejects', async () => {
  // A greeting with a wrong byte, rejected as it arrives, and a detection record where learning
  // records belong, known to be out of order only at its end, after its first line is shown.
  const cases = [
    { text: 'Hello World !!!', rejected: false },
    { text: 'Hello World ?!!', rejected: true },
    { text: valueLine, rejected: true },
    { text: '    score = 1.000    accuracy = 100', rejected: false },
    { text: '', rejected: false },
  ];
  const dashboard = await openDashboard();
  try {
    const count = async () => (await dashboard.snapshot()).consoleLines.length;
    dashboard.write(lines(cases.slice(0, 3).map((c) => c.text)));
    await dashboard.waitFor('the first three lines', async () => (await count()) === 3);
    dashboard.write(lines(cases.slice(3).map((c) => c.text)));
    const shown = await dashboard.waitFor('both violations', async () => {
      const now = await dashboard.snapshot();
      return now.violations === 2 && now.consoleLines.length === cases.length && now.consoleLines;
    });
    assert.deepEqual(shown.map((line) => line.text), cases.map((c) => c.text));
    assert.deepEqual(shown.map((line) => line.rejected), cases.map((c) => c.rejected));
    for (const line of shown) assert.equal(line.marker !== '', line.rejected, line.text);
    assert.deepEqual(dashboard.errors, []);
  } finally {
    await dashboard.close();
  }
});

test('a line that is no record is marked and counted as such, and shifts no cycle', async () => {
  const alarm = 'ALARM: machine changed';
  const records = [
    ['Hello World !!!'],
    ...Array.from({ length: 10 }, () => [valueLine, '']),
    ['Learning process End. Reference Score is (1.000)'],
    ...Array.from({ length: 3 }, () => [valueLine, '    score = 1.000    accuracy = 100', '']),
  ];
  const dashboard = await openDashboard();
  try {
    dashboard.write(lines(records.flatMap((record) => [...record, alarm])));
    const shown = await dashboard.waitFor('three cycles and every line', async () => {
      const now = await dashboard.snapshot();
      return now.cyclePoints === 3 && now.otherLines === String(records.length)
        && now.consoleLines.length === records.flat().length + records.length && now;
    });
    assert.deepEqual(shown.cycles, [1, 3]);
    assert.equal(shown.phase, 'detecting, cycle 3');
    assert.equal(shown.violations, 0);
    assert.deepEqual(shown.consoleLines.filter((line) => line.rejected), []);
    const marked = shown.consoleLines.filter((line) => line.other);
    assert.equal(marked.length, records.length);
    assert.ok(marked.every((line) => line.text === alarm && line.marker !== ''));
    assert.deepEqual(dashboard.errors, []);
  } finally {
    await dashboard.close();
  }
});

test('a wait on the stream fails as soon as the stream has ended', async () => {
  const dashboard = await openDashboard();
  try {
    dashboard.view.stdin.end(Buffer.from(lines(['Hello World !!!']), 'latin1'));
    await assert.rejects(
      dashboard.waitFor('a detection cycle', async () => (await dashboard.snapshot()).cyclePoints > 0),
      /^Error: the stream ended before a detection cycle$/);
  } finally {
    await dashboard.close();
  }
});

test('the machine figure says learning, watching, or a change below the threshold the user sets',
  async () => {
    const learning = [valueLine, ''];
    const detection = (accuracy) => [valueLine, `    score = 1.000    accuracy = ${accuracy}`, ''];
    const dashboard = await openDashboard();
    const { page, snapshot } = dashboard;
    const machine = (what, text, detail) => dashboard.waitFor(what, async () => {
      const now = await snapshot();
      return now.machine === text && now.machineDetail.includes(detail) && now;
    });
    try {
      dashboard.write(lines(['Hello World !!!', ...learning, ...learning, ...learning]));
      await machine('learning 3 of 10', 'learning 3 of 10', 'reference');
      dashboard.write(lines([...Array(7).fill(learning).flat(),
        'Learning process End. Reference Score is (2.500)', ...detection(100)]));
      await machine('watching', 'watching', 'score 1.000 against SCORE_REF 2.500, accuracy 100');
      dashboard.write(lines(detection(10)));
      await machine('a change', 'change detected', 'accuracy 10: below 50');
      await page.fill('#threshold', '5');
      await machine('watching with threshold 5', 'watching', 'accuracy 10');
      dashboard.write(lines(detection('nan')));
      await machine('nan explained', 'no accuracy', 'nan: no number for this cycle');
      assert.deepEqual(dashboard.errors, []);
    } finally {
      await dashboard.close();
    }
  });

test('a running board whose stream goes quiet is silent for N s until a line comes', async () => {
  const dashboard = await openDashboard(['--board-log', emptyLog()]);
  const { snapshot } = dashboard;
  try {
    dashboard.write(lines(['Hello World !!!']));
    const silent = await dashboard.waitFor('board: silent',
      async () => /^board: running, silent for \d+ s$/.test((await snapshot()).board ?? '') && (await snapshot()));
    assert.ok(Number(silent.board.match(/(\d+) s$/)[1]) >= 3, silent.board);
    dashboard.write(lines([valueLine]));
    await dashboard.waitFor('board: running', async () => (await snapshot()).board === 'board: running');
    assert.deepEqual(dashboard.errors, []);
  } finally {
    await dashboard.close();
  }
});

test('Clear empties the console and nothing else', async () => {
  const learningRecord = [valueLine, ''];
  const dashboard = await openDashboard();
  try {
    dashboard.write(lines(['Hello World !!!', ...learningRecord]));
    const before = await dashboard.waitFor('a greeting and a learning record', async () => {
      const now = await dashboard.snapshot();
      return now.consoleLines.length === 3 && now.records === '2' && now;
    });
    await dashboard.page.click('#console-clear');
    const cleared = await dashboard.snapshot();
    assert.deepEqual(cleared.consoleLines, []);
    const kept = ({ records, violations, phase, referencePoints, waterfallRows, ranges }) =>
      ({ records, violations, phase, referencePoints, waterfallRows, ranges });
    assert.deepEqual(kept(cleared), kept(before));
    dashboard.write(lines(learningRecord));  // lines after Clear are shown as before
    const shown = await dashboard.waitFor('the next record', async () => {
      const now = await dashboard.snapshot();
      return now.records === '3' && now.consoleLines.length === 2 && now.consoleLines;
    });
    assert.deepEqual(shown.map((line) => line.text), learningRecord);
    assert.deepEqual(dashboard.errors, []);
  } finally {
    await dashboard.close();
  }
});

test('dragging across a chart zooms it on that range, a double-click shows the whole range',
  { ...needsBoard, timeout: 180000 }, async () => {
    // The drag's ends as fractions of the plotting area's width.
    const from = 0.3;
    const to = 0.6;
    const charts = [
      { name: 'spectrum', area: '#spectrum-chart .u-over' },
      { name: 'score', area: '#score-chart .u-over' },
      { name: 'waterfall', area: '#waterfall' },
    ];
    const dashboard = await openDashboard();
    const { page, snapshot } = dashboard;
    const board = runBoard(['--seconds', '200', '--speed', '10'], dashboard.view.stdin);
    try {
      await dashboard.waitFor('five detection cycles', async () => (await snapshot()).cyclePoints >= 5);
      for (const chart of charts) {
        // Paused, the ranges stand still while the drag is measured against them.
        await page.click('#pause');
        const box = await page.locator(chart.area).boundingBox();
        const y = box.y + box.height / 2;
        const [low, high] = (await snapshot()).ranges[chart.name];
        await page.mouse.move(box.x + from * box.width, y);
        await page.mouse.down();
        await page.mouse.move(box.x + (from + to) / 2 * box.width, y);
        await page.mouse.move(box.x + to * box.width, y);
        await page.mouse.up();
        const zoomed = await snapshot();
        const range = zoomed.ranges[chart.name];
        const span = high - low;
        assert.ok(Math.abs(range[0] - (low + from * span)) <= 0.01 * span, `${chart.name}: ${range}`);
        assert.ok(Math.abs(range[1] - (low + to * span)) <= 0.01 * span, `${chart.name}: ${range}`);

        // The zoom holds while records come.
        await page.click('#pause');
        await dashboard.waitFor('more cycles drawn', async () => (await snapshot()).cyclePoints >= zoomed.cyclePoints + 2);
        assert.deepEqual((await snapshot()).ranges[chart.name], range, chart.name);

        await page.mouse.dblclick(box.x + box.width / 2, y);
        const whole = await snapshot();
        const expected = chart.name === 'score' ? whole.cycles : [low, high];
        assert.deepEqual(whole.ranges[chart.name], expected, chart.name);
      }
      assert.deepEqual(dashboard.errors, []);
    } finally {
      board.stop();
      await dashboard.close();
    }
  });

test('the Hz axis labels a known tone at its frequency', { ...needsBoard, timeout: 120000 },
  async () => {
    const tone = 60;  // Hz, on z: the axis whose spectrum the firmware reports
    // The rate is in the statistics the board prints as it ends: the page gets the run's stream
    // after the run, with the rate it sampled at.
    const stats = emptyLog();
    const signal = `seed=7;z=16384+${tone}Hz:3000+noise:30`;
    const board = runBoard(['--seconds', '3', '--stats', '--sensor-signal', signal],
      { write() {}, end() {} }, stats);
    await board.exited;
    const rates = [...readFileSync(stats, 'utf8').matchAll(/^sample rate: ([\d.]+) Hz/gm)];
    const rate = Number(rates.at(-1)[1]);

    const dashboard = await openDashboard(['--sample-rate-from', stats]);
    const { page } = dashboard;
    try {
      // The x axis' tick labels from the spectrum chart's latest drawing on its canvas, by
      // position: each tick is two lines, its bin and its frequency.
      await page.evaluate(() => {
        const chart = document.getElementById('spectrum-chart');
        const context = CanvasRenderingContext2D.prototype;
        const { clearRect, fillText } = context;
        window.binTickLines = new Map();
        context.clearRect = function clear(...args) {
          if (chart.contains(this.canvas)) window.binTickLines = new Map();
          return clearRect.apply(this, args);
        };
        context.fillText = function fill(text, x, ...args) {
          const tickLine = this.textBaseline === 'top' && /^[\d.]+$/.test(text);
          if (tickLine && chart.contains(this.canvas)) {
            window.binTickLines.set(x, [...(window.binTickLines.get(x) ?? []), Number(text)]);
          }
          return fillText.call(this, text, x, ...args);
        };
      });
      dashboard.view.stdin.end(Buffer.from(board.text(), 'latin1'));
      // The stream's end is shown in the same rendering that draws its last record.
      await page.waitForSelector('#connection.ended');
      const lines = await page.evaluate(() => [...window.binTickLines.values()]);
      assert.ok(lines.length >= 2 && lines.every((tick) => tick.length === 2),
        `bin ticks: ${JSON.stringify(lines)}`);
      const ticks = lines.map(([bin, hz]) => ({ bin, hz })).sort((a, b) => a.bin - b.bin);
      // The axis ends at the Nyquist bin: no tick past bin 128 or half the rate.
      assert.ok(ticks.every((tick) => tick.bin <= 128 && tick.hz <= rate / 2 + 0.05),
        `bin ticks: ${JSON.stringify(ticks)}, rate ${rate} Hz`);

      // The peak of the latest learning record the page holds, above bin 0 (the 1 g offset).
      const [json] = await Promise.all([page.waitForEvent('download'), page.click('#export-json')]);
      const { values } = JSON.parse(readFileSync(await json.path(), 'utf8'))
        .filter((record) => record.kind === 'learning').at(-1);
      const power = values.map(Number);
      let peak = 1;
      for (let bin = 2; bin < power.length; bin += 1) {
        if (power[bin] > power[peak]) peak = bin;
      }

      // The frequency the axis gives the peak's position, between the ticks either side of it.
      const below = ticks.filter((tick) => tick.bin <= peak).at(-1);
      const above = ticks.find((tick) => tick.bin > peak);
      const slope = (above.hz - below.hz) / (above.bin - below.bin);
      const labelled = below.hz + (peak - below.bin) * slope;
      // Bin b is b x rate / bins Hz: the peak is the bin nearest the tone, within half a bin's
      // width of it, and the label is rounded to 0.1 Hz; one bin's width holds both.
      const binWidth = rate / 256;
      assert.equal(power.length, 129, 'the export holds bins 0 to 128');
      assert.ok(Math.abs(labelled - tone) <= binWidth, `peak at bin ${peak} labelled ` +
        `${labelled.toFixed(2)} Hz; tone ${tone} Hz, bin width ${binWidth} Hz`);

      // The pointer over a bin: the hover gives its number and its frequency, and with the
      // mirrored half shown, the frequency of the bin it mirrors.
      const area = await page.locator('#spectrum-chart .u-over').boundingBox();
      const hoverAt = async (bin) => {
        const [low, high] = (await dashboard.snapshot()).ranges.spectrum;
        await page.mouse.move(area.x + (bin - low) / (high - low) * area.width, area.y + area.height / 2);
        return (await dashboard.snapshot()).hover;
      };
      assert.equal(await hoverAt(peak), `bin ${peak}, ${(peak * rate / 256).toFixed(2)} Hz`);
      await page.check('#mirror');
      const mirrored = await dashboard.waitFor('the mirrored half', async () => {
        const now = await dashboard.snapshot();
        return now.spectrumBins === 256 && now.ranges.spectrum[1] === 255 && now;
      }, { stream: false });
      assert.deepEqual(mirrored.ranges.waterfall, [0, 255]);
      assert.equal(await hoverAt(256 - peak),
        `bin ${256 - peak}, ${(peak * rate / 256).toFixed(2)} Hz (mirror of bin ${peak})`);
      const [all] = await Promise.all([page.waitForEvent('download'), page.click('#export-json')]);
      assert.equal(JSON.parse(readFileSync(await all.path(), 'utf8')).at(-1).values.length, 256);
      assert.deepEqual(dashboard.errors, []);
    } finally {
      await dashboard.close();
    }
  });

// How a run ends, and what the dashboard shows of the board then: its state, and for an abnormal
// end a banner with its exit status and its messages, among them one that starts with `message`.
const endings = [
  { what: 'a lockup', args: ['--fault', 'hsi-never-ready'], state: 'locked up',
    message: 'quarvel-board: lockup at ' },
  { what: 'a bad option', args: ['--speed', 'never'], state: 'failed', message: 'quarvel-board: ' },
  { what: 'the time limit', args: ['--seconds', '1'], state: 'ended', message: null },
];
for (const ending of endings) {
  test(`after ${ending.what} the board is ${ending.state}` +
    `${ending.message ? ', with its message and exit status in a banner' : ', with no banner'}`,
  { ...needsBoard, timeout: 120000 }, async () => {
    const log = emptyLog();
    const dashboard = await openDashboard(['--board-log', log]);
    try {
      const status = await runBoard(ending.args, dashboard.view.stdin, log).exited;
      // A lockup sets the state as its line is read, before the exit status line comes.
      const exitShown = (now) => !ending.message || (now.banner || '').includes(`exit status ${status}`);
      const shown = await dashboard.waitFor(`board: ${ending.state}`, async () => {
        const now = await dashboard.snapshot();
        return now.board === `board: ${ending.state}` && exitShown(now) && now;
      }, { stream: false });
      if (ending.message) {
        // The board's own messages, a state line's (the lockup's) as its sentence, without the tag.
        const messages = readFileSync(log, 'utf8').split('\n')
          .map((line) => line.replace(/^\[board-state [a-z-]+\] /, ''))
          .filter((line) => line.startsWith('quarvel-board: '));
        assert.ok(messages.some((line) => line.startsWith(ending.message)), messages.join('\n'));
        for (const message of messages) assert.ok(shown.banner.includes(message), shown.banner);
        assert.ok(shown.banner.includes(`exit status ${status}`), shown.banner);
      } else {
        assert.equal(shown.banner, null);
      }
      assert.deepEqual(dashboard.errors, []);
    } finally {
      await dashboard.close();
    }
  });
}

test('the board\'s injected faults and button presses are listed at their virtual times',
  { ...needsBoard, timeout: 120000 }, async () => {
    const log = emptyLog();
    const dashboard = await openDashboard(['--board-log', log]);
    try {
      const args = ['--seconds', '2', '--speed', 'max', '--log-events',
        '--fault', 'sensor-silent@1s+200ms', '--press-button', '1.5s'];
      await runBoard(args, dashboard.view.stdin, log).exited;
      const shown = await dashboard.waitFor('three board events', async () => {
        const now = await dashboard.snapshot();
        return now.boardEvents.length === 3 && now;
      }, { stream: false });
      const starts = ['1.000000 s fault-start: sensor-silent starts at 1.000000 s',
        '1.200000 s fault-end: sensor-silent ends at 1.200000 s',
        '1.500000 s button-press: B1 pressed at 1.500000 s'];
      shown.boardEvents.forEach((text, i) => assert.ok(text.startsWith(starts[i]), text));
      assert.deepEqual(dashboard.errors, []);
    } finally {
      await dashboard.close();
    }
  });

test('a board waiting at reset for GDB is halted, and ended once stopped',
  { ...needsBoard, timeout: 120000 }, async () => {
    const log = emptyLog();
    const dashboard = await openDashboard(['--board-log', log]);
    try {
      const board = runBoard(['--gdb', '127.0.0.1:0', '--gdb-wait'], dashboard.view.stdin, log);
      await dashboard.waitFor('board: halted',
        async () => (await dashboard.snapshot()).board === 'board: halted', { stream: false });
      board.stop();
      await board.exited;
      const shown = await dashboard.waitFor('board: ended', async () => {
        const now = await dashboard.snapshot();
        return now.board === 'board: ended' && now;
      }, { stream: false });
      assert.equal(shown.banner, null);
      assert.deepEqual(dashboard.errors, []);
    } finally {
      await dashboard.close();
    }
  });
