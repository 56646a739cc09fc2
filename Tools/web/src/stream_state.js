// What the dashboard knows of the stream, built from the server's messages.

export const BINS = 256;
// The transform of real samples is symmetric: bin 256 - k holds the power of bin k, so the bins
// past NYQUIST_BIN (half the sample rate) mirror bins 127 to 1.
export const NYQUIST_BIN = BINS / 2;
export const BAND_FIRST = 50;
export const BAND_LAST = 111;
export const WATERFALL_ROWS = 240;
const VIOLATIONS_SHOWN = 50;
const CONSOLE_LINES = 500;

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
    boardEvents: [],        // { kind, at, text, cycle }: the board's faults and presses
    ...createConsole(),
  };
}

// The console: the stream's text line by line, each line with the violations that fall in it.
// A violation can come before its line has ended (a wrong byte) or after (a record out of order
// is known at its end, a line or two later), so each is matched to its line by byte offset.
function createConsole() {
  return {
    lines: [],              // { n, offset, length, text, violations }, the latest CONSOLE_LINES
    linesReceived: 0,
    textEnd: 0,             // offset after the last line received
    unplaced: [],           // violations in bytes whose line has not ended yet
    otherOffsets: new Set(),  // other lines (no record) whose console line has not come yet
  };
}

// Empties the console; lines that come later are shown as before.
export function clearConsole(state) {
  state.lines = [];
}

function addLine(state, message) {
  const end = message.offset + message.length;
  const line = {
    n: state.linesReceived, offset: message.offset, length: message.length, text: message.text,
    violations: state.unplaced.filter((v) => v.offset >= message.offset && v.offset < end),
    other: state.otherOffsets.delete(message.offset),
  };
  state.unplaced = state.unplaced.filter((v) => v.offset >= end);
  state.linesReceived += 1;
  state.textEnd = end;
  state.lines.push(line);
  if (state.lines.length > CONSOLE_LINES) state.lines.shift();
}

// A line that is no record: marked on its console line, whichever of the two comes first.
function placeOtherLine(state, other) {
  const line = state.lines.findLast((l) => l.offset === other.offset);
  if (line) line.other = true;
  else state.otherOffsets.add(other.offset);
}

function placeViolation(state, violation) {
  if (violation.offset >= state.textEnd) {
    state.unplaced.push(violation);
    return;
  }
  const line = state.lines.findLast(
    (l) => violation.offset >= l.offset && violation.offset < l.offset + l.length);
  if (line) line.violations.push(violation);
}

export function apply(state, message) {
  switch (message.kind) {
    case 'greeting': {
      // A new run of the board: the charts start afresh, the console goes on.
      const { lines, linesReceived, textEnd, unplaced, otherOffsets, status, boardEvents } = state;
      Object.assign(state, createState(),
        { lines, linesReceived, textEnd, unplaced, otherOffsets, status, boardEvents });
      break;
    }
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
      placeViolation(state, message);
      break;
    case 'line':
      addLine(state, message);
      break;
    case 'other':
      placeOtherLine(state, message);
      break;
    case 'status':
      state.status = message;
      placeBoardEvents(state, message.board ? message.board.events ?? [] : []);
      break;
    default:
      break;
  }
}

// The board's events as the status lists them, each marked at the detection cycle that was the
// latest when it first came (the records carry no virtual time of their own).
function placeBoardEvents(state, events) {
  const known = new Map(state.boardEvents.map((e) => [`${e.kind}@${e.at}`, e.cycle]));
  const latest = state.cycles.length > 0 ? state.cycles[state.cycles.length - 1] : 0;
  state.boardEvents = events.map((event) => (
    { ...event, cycle: known.get(`${event.kind}@${event.at}`) ?? latest }));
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
