// What the dashboard knows of the stream, built from the server's messages.

export const BINS = 256;
export const BAND_FIRST = 50;
export const BAND_LAST = 111;
export const WATERFALL_ROWS = 240;
const VIOLATIONS_SHOWN = 50;

// Infinities and NaNs come as the strings the stream printed.
export function numberOf(value) {
  if (typeof value === 'number') return value;
  if (value === 'inf') return Infinity;
  if (value === '-inf') return -Infinity;
  return NaN;
}

export function createState() {
  return {
    reference: null,        // { number, values }
    detection: null,        // { cycle, values, score, accuracy }
    scoreRef: null,
    rows: [],               // { learning, values } for the waterfall, the latest WATERFALL_ROWS
    cycles: [], scores: [], accuracies: [],
    violations: [],         // newest first
    identity: null,
    status: null,
  };
}

export function apply(state, message) {
  switch (message.kind) {
    case 'greeting':
      Object.assign(state, createState(), { status: state.status });
      break;
    case 'learning': {
      const values = message.values.map(numberOf);
      state.reference = { number: message.index ?? null, values };
      addRow(state, true, values);
      break;
    }
    case 'reference':
      state.scoreRef = numberOf(message.score);
      break;
    case 'detection': {
      const values = message.values.map(numberOf);
      const score = numberOf(message.score);
      const accuracy = numberOf(message.accuracy);
      state.detection = { cycle: message.index, values, score, accuracy };
      addRow(state, false, values);
      state.cycles.push(message.index);
      state.scores.push(score);
      state.accuracies.push(accuracy);
      break;
    }
    case 'identity-error':
      state.identity = message.identity;
      break;
    case 'violation':
      state.violations.unshift(message);
      state.violations.length = Math.min(state.violations.length, VIOLATIONS_SHOWN);
      break;
    case 'status':
      state.status = message;
      break;
    default:
      break;
  }
}

function addRow(state, learning, values) {
  state.rows.push({ learning, values });
  if (state.rows.length > WATERFALL_ROWS) state.rows.shift();
}

// Printed like the stream prints it.
export function formatNumber(value, decimals) {
  if (Number.isNaN(value)) return 'nan';
  if (!Number.isFinite(value)) return value < 0 ? '-inf' : 'inf';
  return value.toFixed(decimals);
}
