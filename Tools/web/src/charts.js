// The dashboard's charts: spectrum and scores with uPlot, the waterfall on a canvas. Each zooms
// on the x range dragged across it (zoom.js).
import uPlot from 'uplot';
import { BINS, BAND_FIRST, BAND_LAST, NYQUIST_BIN } from './stream_state.js';
import { setZoomedData, zoomCursor, zoomHooks } from './zoom.js';

const finite = (value) => (Number.isFinite(value) ? value : null);

// The bins shown: 0 to the Nyquist bin, or all of them with the mirrored half.
export const binRange = (mirror) => ({ first: 0, last: mirror ? BINS - 1 : NYQUIST_BIN });
const binNumbers = (mirror) => Array.from({ length: binRange(mirror).last + 1 }, (_, bin) => bin);

// The frequency of bin b with the sample rate the board measured (quarvel-view live
// --sample-rate-from): b x rate / 256, and for a bin of the mirrored half that of the bin it
// mirrors, (256 - b) x rate / 256.
export function binFrequency(bin, rate) {
  return (bin > NYQUIST_BIN ? BINS - bin : bin) * rate / BINS;
}
const binLabel = (u) => (u.quarvelSampleRate ? 'bin / frequency (Hz)' : 'bin');
const binTicks = (u, splits) => splits.map((bin) => (u.quarvelSampleRate
  ? `${bin}\n${binFrequency(bin, u.quarvelSampleRate).toFixed(1)}` : String(bin)));
// What the hover shows of the bin under the pointer.
export function describeBin(bin, rate) {
  if (bin === null || bin === undefined) return '-';
  const mirrored = bin > NYQUIST_BIN ? ` (mirror of bin ${BINS - bin})` : '';
  return rate ? `bin ${bin}, ${binFrequency(bin, rate).toFixed(2)} Hz${mirrored}` : `bin ${bin}${mirrored}`;
}

function chartWidth(element) {
  return Math.max(320, element.clientWidth || element.parentElement.clientWidth - 20);
}

export function createSpectrumChart(element) {
  const shadeBand = (u) => {
    const left = u.valToPos(BAND_FIRST - 0.5, 'x', true);
    const right = u.valToPos(BAND_LAST + 0.5, 'x', true);
    u.ctx.save();
    u.ctx.fillStyle = 'rgba(255, 200, 60, 0.25)';
    u.ctx.fillRect(left, u.bbox.top, right - left, u.bbox.height);
    u.ctx.restore();
  };
  // The mirrored half, when shown, greyed and named so that it is not read as more spectrum.
  const shadeMirror = (u) => {
    if (u.data[0].length <= NYQUIST_BIN + 1) return;
    const left = u.valToPos(NYQUIST_BIN + 0.5, 'x', true);
    const right = u.bbox.left + u.bbox.width;
    if (left >= right) return;
    u.ctx.save();
    u.ctx.fillStyle = 'rgba(120, 120, 120, 0.28)';
    u.ctx.fillRect(left, u.bbox.top, right - left, u.bbox.height);
    u.ctx.fillStyle = '#444';
    u.ctx.textAlign = 'center';
    u.ctx.font = `${Math.round(12 * devicePixelRatio)}px sans-serif`;
    u.ctx.fillText('mirror of bins 127 to 1', (left + right) / 2, u.bbox.top + u.bbox.height - 8);
    u.ctx.restore();
  };
  return new uPlot({
    width: chartWidth(element), height: 280,
    scales: { x: { time: false } },  // the bins the data holds
    axes: [{ label: binLabel, values: binTicks, size: 56 }, { label: 'log10 power' }],
    series: [
      { label: 'bin', value: (u, bin) => describeBin(bin, u.quarvelSampleRate) },
      { label: 'reference', stroke: '#1f5bbf', width: 1.5, spanGaps: false },
      { label: 'detection average', stroke: '#e6730d', width: 1.5, spanGaps: false },
    ],
    cursor: zoomCursor,
    hooks: { ...zoomHooks, drawClear: [shadeBand, shadeMirror] },
  }, [binNumbers(false), [], []], element);
}

export function updateSpectrumChart(chart, state, mirror) {
  chart.quarvelSampleRate = state.status ? state.status.sample_rate : undefined;
  const bins = binNumbers(mirror);
  const shown = (spectrum) => bins.map((bin) => (spectrum ? finite(spectrum.values[bin]) : null));
  setZoomedData(chart, [bins, shown(state.reference), shown(state.detection)]);
}

export function createScoreChart(element) {
  const levels = (u) => {
    const line = (value, scale, color) => {
      if (!Number.isFinite(value)) return;
      const y = u.valToPos(value, scale, true);
      u.ctx.save();
      u.ctx.strokeStyle = color;
      u.ctx.setLineDash([6, 4]);
      u.ctx.lineWidth = 1.2;
      u.ctx.beginPath();
      u.ctx.moveTo(u.bbox.left, y);
      u.ctx.lineTo(u.bbox.left + u.bbox.width, y);
      u.ctx.stroke();
      u.ctx.restore();
    };
    line(100, 'accuracy', '#cc1a40');
    line(u.quarvelScoreRef, 'score', '#1a8040');
    // The board's events after the cycle they came after, labelled with their virtual time.
    for (const event of u.quarvelEvents ?? []) {
      const x = u.valToPos(event.cycle + 0.5, 'x', true);
      if (x < u.bbox.left || x > u.bbox.left + u.bbox.width) continue;
      u.ctx.save();
      u.ctx.strokeStyle = event.kind === 'button-press' ? '#6a1b9a' : '#b71c1c';
      u.ctx.setLineDash([3, 3]);
      u.ctx.beginPath();
      u.ctx.moveTo(x, u.bbox.top);
      u.ctx.lineTo(x, u.bbox.top + u.bbox.height);
      u.ctx.stroke();
      u.ctx.fillStyle = u.ctx.strokeStyle;
      u.ctx.font = `${Math.round(11 * devicePixelRatio)}px sans-serif`;
      u.ctx.fillText(`${event.kind} ${event.at.toFixed(3)} s`, x + 4, u.bbox.top + 12 * devicePixelRatio);
      u.ctx.restore();
    }
  };
  return new uPlot({
    width: chartWidth(element), height: 260,
    scales: { x: { time: false }, accuracy: { range: [0, 110] } },
    axes: [
      { label: 'detection cycle' },
      { label: 'score', scale: 'score' },
      { label: 'accuracy (0 to 100)', scale: 'accuracy', side: 1, grid: { show: false } },
    ],
    series: [
      { label: 'cycle' },
      { label: 'score', scale: 'score', stroke: '#1a8040', width: 1.5, points: { show: true } },
      { label: 'accuracy', scale: 'accuracy', stroke: '#cc1a40', width: 1.5, points: { show: true } },
    ],
    cursor: zoomCursor,
    hooks: { ...zoomHooks, draw: [levels] },
  }, [[], [], []], element);
}

export function updateScoreChart(chart, state) {
  chart.quarvelScoreRef = state.scoreRef;
  chart.quarvelEvents = state.boardEvents;
  setZoomedData(chart,
    [state.cycles.slice(), state.scores.map(finite), state.accuracies.map(finite)]);
}

const STOPS = [[68, 1, 84], [59, 82, 139], [33, 145, 140], [94, 201, 98], [253, 231, 37]];

function colorOf(value, low, high) {
  if (Number.isNaN(value)) return [242, 51, 217];
  if (value === -Infinity) return [0, 0, 0];
  if (value === Infinity) return [255, 255, 255];
  const t = Math.min(1, Math.max(0, (value - low) / (high - low)));
  const position = t * (STOPS.length - 1);
  const index = Math.min(Math.floor(position), STOPS.length - 2);
  const f = position - index;
  return STOPS[index].map((a, c) => Math.round(a + (STOPS[index + 1][c] - a) * f));
}

// One canvas row per record, stretched over the panel, newest at the bottom, one column per bin
// from bins.first to bins.last. Returns the colour range used (of the bins shown), for the
// caption.
export function drawWaterfall(canvas, rows, bins) {
  const width = bins.last - bins.first + 1;
  const height = Math.max(rows.length, 1);
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  const image = context.createImageData(width, height);
  const shown = (row) => row.values.slice(bins.first, bins.last + 1);
  let low = Infinity;
  let high = -Infinity;
  for (const row of rows) {
    for (const value of shown(row)) {
      if (Number.isFinite(value)) { low = Math.min(low, value); high = Math.max(high, value); }
    }
  }
  if (!(high > low)) { low = Number.isFinite(low) ? low - 0.5 : 0; high = low + 1; }
  // The mirrored half's columns are greyed, as on the spectrum.
  const grey = (color, column) => (bins.first + column > NYQUIST_BIN
    ? color.map((c) => Math.round(c * 0.45 + 128 * 0.55)) : color);
  rows.forEach((row, r) => {
    shown(row).forEach((value, column) => {
      const [red, green, blue] = grey(colorOf(value, low, high), column);
      const at = (r * width + column) * 4;
      image.data[at] = red;
      image.data[at + 1] = green;
      image.data[at + 2] = blue;
      image.data[at + 3] = 255;
    });
  });
  context.putImageData(image, 0, 0);
  return { low, high };
}
