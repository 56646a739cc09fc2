// The quarvel live dashboard: records arrive as Server-Sent Events and update the figures,
// charts and console; Pause freezes the view while records keep arriving.
import 'uplot/dist/uPlot.min.css';
import './style.css';
import { apply, clearConsole, createState, formatNumber } from './stream_state.js';
import {
  binRange, createScoreChart, createSpectrumChart, drawWaterfall, updateScoreChart,
  updateSpectrumChart,
} from './charts.js';
import { dragToZoom } from './zoom.js';
import { renderBoard } from './board_view.js';
import {
  DEFAULT_THRESHOLD, boardText, machineHealth, renderMachine,
} from './health_view.js';
import { renderConsole } from './console_view.js';

const state = createState();
const element = (id) => document.getElementById(id);
const spectrumChart = createSpectrumChart(element('spectrum-chart'));
const scoreChart = createScoreChart(element('score-chart'));
let paused = false;
let pending = false;
let received = 0;
let shownRows = [];  // waterfall rows of the last render, drawn again on a zoom while paused
let lastData = Date.now();  // when the last record or line came, for "silent for N s"
let mirror = false;  // the mirrored half of the spectrum shown too (bins 129 to 255)
let waterfallBins = binRange(mirror);

function render() {
  pending = false;
  const status = state.status;
  // The board's state is shown even while paused: a lockup should not wait for Resume.
  renderBoardState();
  if (paused) return;
  renderMachine(element, machineHealth(state, threshold()));
  if (status) {
    element('source').textContent = status.source;
    element('phase').textContent = status.phase;
    element('records').textContent = String(status.records);
    element('violation-count').textContent = String(status.violations);
    element('other-count').textContent = String(status.other_lines ?? 0);
    if (status.ended) setConnection('ended', 'stream ended');
  }
  if (state.detection) {
    element('score').textContent = formatNumber(state.detection.score, 3);
    element('accuracy').textContent = formatNumber(state.detection.accuracy, 0);
  } else {
    element('score').textContent = '-';
    element('accuracy').textContent = '-';
  }
  updateSpectrumChart(spectrumChart, state, mirror);
  updateScoreChart(scoreChart, state);
  shownRows = state.rows.slice();
  drawWaterfallPanel();
  const list = element('violations');
  list.replaceChildren(...state.violations.map((violation) => {
    const item = document.createElement('li');
    item.textContent = violation.text;
    return item;
  }));
  element('no-violations').hidden = state.violations.length > 0;
  element('board-events').replaceChildren(...state.boardEvents.map((event) => {
    const item = document.createElement('li');
    item.textContent = `${event.at.toFixed(6)} s ${event.kind}: ${event.text} (after cycle ${event.cycle})`;
    return item;
  }));
  element('no-board-events').hidden = state.boardEvents.length > 0;
  renderConsole(element('console'), state.lines);
}

function renderBoardState() {
  const status = state.status;
  if (status && status.board) {
    renderBoard(element, status.board, boardText(status.board, status.ended, Date.now() - lastData));
  }
}

// The accuracy below which the machine counts as changed, as the user set it.
function threshold() {
  const value = Number(element('threshold').value);
  return Number.isFinite(value) ? value : DEFAULT_THRESHOLD;
}

function drawWaterfallPanel() {
  const range = drawWaterfall(element('waterfall'), shownRows, waterfallBins);
  const whole = binRange(mirror);
  const zoomed = waterfallBins.first === whole.first && waterfallBins.last === whole.last ? ''
    : `; bins ${waterfallBins.first} to ${waterfallBins.last} (double-click for all)`;
  const greyed = mirror ? '; bins 129 to 255 greyed: the mirror of 127 to 1' : '';
  element('waterfall-scale').textContent =
    `colour scale: ${formatNumber(range.low, 2)} (dark blue) to ${formatNumber(range.high, 2)} (yellow)${zoomed}${greyed}`;
}

function schedule() {
  if (!pending) {
    pending = true;
    requestAnimationFrame(render);
  }
}

function setConnection(className, text) {
  const badge = element('connection');
  badge.className = `badge ${className}`;
  badge.textContent = text;
}

const events = new EventSource('/events');
events.onopen = () => setConnection('live', 'live');
events.onerror = () => {
  if (!(state.status && state.status.ended)) setConnection('lost', 'connection lost, retrying');
};
events.onmessage = (event) => {
  received += 1;
  const message = JSON.parse(event.data);
  if (message.kind !== 'status') lastData = Date.now();
  apply(state, message);
  schedule();
};
// A board that goes silent sends nothing that would render: the badge is looked at each second.
setInterval(renderBoardState, 1000);
element('threshold').addEventListener('input', schedule);

element('pause').addEventListener('click', () => {
  paused = !paused;
  element('pause').textContent = paused ? 'Resume' : 'Pause';
  element('pause').classList.toggle('active', paused);
  schedule();
});

element('console-clear').addEventListener('click', () => {
  clearConsole(state);
  renderConsole(element('console'), state.lines);
});

// The bins the dragged fractions of the waterfall's width cover, at least one.
dragToZoom(element('waterfall'), element('waterfall-band'), (from, to) => {
  const { first, last } = waterfallBins;
  const count = last - first + 1;
  const start = Math.min(last, first + Math.floor(from * count));
  waterfallBins = { first: start, last: Math.max(start, first + Math.ceil(to * count) - 1) };
  drawWaterfallPanel();
}, () => {
  waterfallBins = binRange(mirror);
  drawWaterfallPanel();
});

// The mirror switch shows bins 129 to 255 as well (greyed), in the charts and the exports; the
// zooms start again from the whole range.
element('mirror').addEventListener('change', () => {
  mirror = element('mirror').checked;
  waterfallBins = binRange(mirror);
  spectrumChart.quarvelZoom = null;
  const query = mirror ? '?bins=all' : '';
  element('export-csv').href = `/export.csv${query}`;
  element('export-json').href = `/export.json${query}`;
  updateSpectrumChart(spectrumChart, state, mirror);
  spectrumChart.setScale('x', { min: 0, max: waterfallBins.last });
  schedule();
});

window.addEventListener('resize', () => {
  spectrumChart.setSize({ width: element('spectrum-chart').clientWidth, height: 280 });
  scoreChart.setSize({ width: element('score-chart').clientWidth, height: 260 });
});

// For tests and the curious: what the page holds right now.
window.quarvelDashboard = {
  snapshot: () => ({
    received,
    paused,
    ended: element('connection').classList.contains('ended'),
    phase: element('phase').textContent,
    machine: element('machine').textContent,
    machineDetail: element('machine-detail').textContent,
    accuracy: element('accuracy').textContent,
    score: element('score').textContent,
    spectrumBins: spectrumChart.data[0].length,
    hover: spectrumChart.root.querySelector('.u-legend .u-series:first-child .u-value')?.textContent ?? null,
    referencePoints: spectrumChart.data[1].filter((v) => v !== null).length,
    detectionPoints: spectrumChart.data[2].filter((v) => v !== null).length,
    cyclePoints: scoreChart.data[0].length,
    waterfallRows: shownRows.length,
    violations: state.violations.length,
    boardEvents: [...element('board-events').children].map((item) => item.textContent),
    records: element('records').textContent,
    otherLines: element('other-count').textContent,
    consoleLines: [...element('console').children].map((item) => ({
      text: item.querySelector('.text').textContent,
      rejected: item.classList.contains('rejected'),
      other: item.classList.contains('other'),
      marker: item.querySelector('.marker').textContent,
    })),
    ranges: {
      spectrum: [spectrumChart.scales.x.min, spectrumChart.scales.x.max],
      score: [scoreChart.scales.x.min, scoreChart.scales.x.max],
      waterfall: [waterfallBins.first, waterfallBins.last],
    },
    cycles: [scoreChart.data[0][0], scoreChart.data[0][scoreChart.data[0].length - 1]],
    board: element('board-state').hidden ? null : element('board-state').textContent,
    banner: element('board-banner').hidden ? null : element('board-banner').textContent,
  }),
};
