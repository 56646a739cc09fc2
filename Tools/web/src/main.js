// The quarvel live dashboard: records arrive as Server-Sent Events and update the figures and
// charts; Pause freezes the view while records keep arriving.
import 'uplot/dist/uPlot.min.css';
import './style.css';
import { apply, createState, formatNumber } from './stream_state.js';
import {
  createScoreChart, createSpectrumChart, drawWaterfall, updateScoreChart, updateSpectrumChart,
} from './charts.js';

const state = createState();
const element = (id) => document.getElementById(id);
const spectrumChart = createSpectrumChart(element('spectrum-chart'));
const scoreChart = createScoreChart(element('score-chart'));
let paused = false;
let pending = false;
let received = 0;
let shownRows = 0;   // waterfall rows drawn by the last render

function render() {
  pending = false;
  if (paused) return;
  const status = state.status;
  if (status) {
    element('source').textContent = status.source;
    element('phase').textContent = status.phase;
    element('records').textContent = String(status.records);
    element('violation-count').textContent = String(status.violations);
    if (status.ended) setConnection('ended', 'stream ended');
  }
  if (state.detection) {
    element('score').textContent = formatNumber(state.detection.score, 3);
    element('accuracy').textContent = formatNumber(state.detection.accuracy, 0);
  } else {
    element('score').textContent = '-';
    element('accuracy').textContent = '-';
  }
  updateSpectrumChart(spectrumChart, state);
  updateScoreChart(scoreChart, state);
  const range = drawWaterfall(element('waterfall'), state);
  shownRows = state.rows.length;
  element('waterfall-scale').textContent =
    `colour scale: ${formatNumber(range.low, 2)} (dark blue) to ${formatNumber(range.high, 2)} (yellow)`;
  const list = element('violations');
  list.replaceChildren(...state.violations.map((violation) => {
    const item = document.createElement('li');
    item.textContent = violation.text;
    return item;
  }));
  element('no-violations').hidden = state.violations.length > 0;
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
  apply(state, JSON.parse(event.data));
  schedule();
};

element('pause').addEventListener('click', () => {
  paused = !paused;
  element('pause').textContent = paused ? 'Resume' : 'Pause';
  element('pause').classList.toggle('active', paused);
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
    phase: element('phase').textContent,
    accuracy: element('accuracy').textContent,
    score: element('score').textContent,
    referencePoints: spectrumChart.data[1].filter((v) => v !== null).length,
    detectionPoints: spectrumChart.data[2].filter((v) => v !== null).length,
    cyclePoints: scoreChart.data[0].length,
    waterfallRows: shownRows,
    violations: state.violations.length,
  }),
};
