// Health at a glance: what the machine and the monitor are doing (waiting, learning k of 10,
// watching, a change detected once the accuracy falls below the threshold the user sets), and
// what the board is doing, with how long the stream has been silent while the board runs.
import { formatNumber } from './stream_state.js';

export const DEFAULT_THRESHOLD = 50;  // accuracy below which the machine has changed
export const SILENT_AFTER_MS = 3000;  // no record or line for this long: the board is silent

const NAN_MEANING = 'nan: no number for this cycle (no samples read, e.g. a silent or absent sensor)';

// { level: 'idle' | 'learning' | 'ok' | 'alarm', text, detail } for the machine figure.
export function machineHealth(state, threshold) {
  const status = state.status;
  if (state.identity !== null && (!status || status.stage === 'identity-error')) {
    const hex = state.identity.toString(16).padStart(2, '0');
    return { level: 'alarm', text: 'sensor not recognized', detail: `identity byte 0x${hex}` };
  }
  if (!status || status.stage === 'waiting') {
    return { level: 'idle', text: 'waiting', detail: 'for the first record' };
  }
  if (status.stage === 'learning') {
    const done = status.learning_done ?? '?';
    return { level: 'learning', text: `learning ${done} of 10`, detail: 'the reference spectrum' };
  }
  const detection = state.detection;
  if (!detection) return { level: 'ok', text: 'watching', detail: 'no cycle yet' };
  const against = Number.isFinite(state.scoreRef) ? ` against SCORE_REF ${formatNumber(state.scoreRef, 3)}` : '';
  const figures = `score ${formatNumber(detection.score, 3)}${against}, accuracy ${formatNumber(detection.accuracy, 0)}`;
  if (Number.isNaN(detection.accuracy)) {
    return { level: 'alarm', text: 'no accuracy', detail: `${figures}; ${NAN_MEANING}` };
  }
  if (detection.accuracy < threshold) {
    return { level: 'alarm', text: 'change detected', detail: `${figures}: below ${threshold}` };
  }
  return { level: 'ok', text: 'watching', detail: figures };
}

// The board's badge text: its state, and while it runs with the stream still open, the
// seconds since the last record or line once that passes SILENT_AFTER_MS.
export function boardText(board, streamEnded, sinceData) {
  if (board.state === 'running' && !streamEnded && sinceData >= SILENT_AFTER_MS) {
    return `board: running, silent for ${Math.floor(sinceData / 1000)} s`;
  }
  return `board: ${board.state}`;
}

export function renderMachine(element, health) {
  const figure = element('machine');
  figure.className = `value health ${health.level}`;
  figure.textContent = health.text;
  element('machine-detail').textContent = health.detail;
}
