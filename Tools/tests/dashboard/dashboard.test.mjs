// The live dashboard end to end in headless Chromium: quarvel-view live reads a stream while the
// page is open; the page must show the phase and the accuracy change, hold data in its charts,
// freeze on Pause and export the records. Leaves a screenshot for people to look at.
//
// Environment: QUARVEL_VIEW (the program), QUARVEL_NODE_MODULES (with playwright-core),
// QUARVEL_SCREENSHOT (PNG to write), CHROMIUM (default /usr/bin/chromium), and the source:
// QUARVEL_BOARD + QUARVEL_FIRMWARE to run the image on the virtual board, else
// QUARVEL_SAMPLE_STREAM, a program that prints a stream, fed at a steady pace.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const env = process.env;
const chromiumPath = env.CHROMIUM || '/usr/bin/chromium';
const require = createRequire(path.join(env.QUARVEL_NODE_MODULES, 'loader.js'));
const { chromium } = require('playwright-core');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, condition, timeoutMs = 120000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// Starts quarvel-view live on a free port and resolves with its address.
function startDashboard() {
  const view = spawn(env.QUARVEL_VIEW, ['live', '-', '--port', '0'], { stdio: ['pipe', 'ignore', 'pipe'] });
  let log = '';
  const address = new Promise((resolve, reject) => {
    view.stderr.on('data', (chunk) => {
      log += chunk;
      const found = log.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (found) resolve(found[0]);
    });
    view.on('exit', (code) => reject(new Error(`quarvel-view ended early (${code}): ${log}`)));
  });
  return { view, address, log: () => log };
}

// Feeds the stream into the dashboard's standard input: the board's serial output as it runs,
// or the sample stream one record about every 120 ms.
function startSource(input) {
  if (env.QUARVEL_BOARD && existsSync(env.QUARVEL_BOARD) && existsSync(env.QUARVEL_FIRMWARE || '')) {
    const board = spawn(env.QUARVEL_BOARD, [env.QUARVEL_FIRMWARE, '--uart', '-', '--seconds', '60'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    board.stdout.pipe(input);
    return { kind: 'virtual board', stop: () => board.kill('SIGINT') };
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

test('the dashboard follows a running stream', { timeout: 300000 }, async () => {
  const dashboard = startDashboard();
  const url = await dashboard.address;
  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: root ? ['--no-sandbox'] : [],
  });
  let source = null;
  try {
    const page = await browser.newPage({ viewport: { width: 1400, height: 1100 }, acceptDownloads: true });
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.goto(url);
    await page.waitForSelector('#connection.live');
    // Nothing from elsewhere: every request the page made went to the dashboard itself.
    const external = [];
    page.on('request', (request) => { if (!request.url().startsWith(url)) external.push(request.url()); });

    source = startSource(dashboard.view.stdin);
    const snapshot = () => page.evaluate(() => window.quarvelDashboard.snapshot());
    const phases = new Set();
    const accuracies = new Set();
    await waitFor('three detection cycles', async () => {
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
    await waitFor('messages while paused', async () => (await snapshot()).received >= frozen.received + 3);
    const still = await snapshot();
    assert.equal(still.cyclePoints, frozen.cyclePoints);
    assert.equal(still.waterfallRows, frozen.waterfallRows);
    await page.click('#pause');
    await waitFor('the view to catch up', async () => (await snapshot()).cyclePoints > frozen.cyclePoints);

    const seen = await waitFor('the accuracy to change', async () => {
      const now = await snapshot();
      phases.add(now.phase);
      if (now.accuracy !== '-') accuracies.add(now.accuracy);
      return accuracies.size >= 2 && now;
    });
    assert.ok([...phases].some((phase) => phase.startsWith('detecting')), `phases seen: ${[...phases]}`);
    assert.ok(seen.referencePoints > 200, `reference points: ${seen.referencePoints}`);
    assert.ok(seen.detectionPoints > 200, `detection points: ${seen.detectionPoints}`);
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
    assert.deepEqual(errors, []);
    assert.deepEqual(external, []);
    const seenPhases = [...phases];
    console.log(`dashboard test: source ${source.kind}, ${seenPhases.length} phase texts from ` +
      `"${seenPhases[0]}" to "${seenPhases[seenPhases.length - 1]}", accuracies ${[...accuracies].join(' ')}`);
  } finally {
    if (source) source.stop();
    await browser.close();
    dashboard.view.kill('SIGINT');
  }
});
