// Zoom on an x range: dragging across a chart selects the range it shows, a double-click shows
// the whole range again. The zoom holds while new records come.

// uPlot options: the dragged range is taken by zoomToSelection instead of uPlot's own zoom,
// which new data would undo.
export const zoomCursor = { drag: { x: true, y: false, setScale: false, dist: 4 } };

export const zoomHooks = {
  setSelect: [(u) => {
    const { left, width } = u.select;
    if (width <= 0) return;
    u.quarvelZoom = { min: u.posToVal(left, 'x'), max: u.posToVal(left + width, 'x') };
    u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
    u.setScale('x', u.quarvelZoom);
  }],
  // uPlot shows the whole range on a double-click by itself.
  ready: [(u) => u.over.addEventListener('dblclick', () => { u.quarvelZoom = null; })],
};

// New data for a chart, in the zoomed range if there is one.
export function setZoomedData(u, data) {
  u.setData(data);
  if (u.quarvelZoom) u.setScale('x', u.quarvelZoom);
}

// The same for an element that is not a uPlot chart (the waterfall): a drag across it shows a
// band over the selection, and onSelect gets its ends as fractions of the width (0 to 1);
// a double-click calls onReset.
export function dragToZoom(element, band, onSelect, onReset) {
  let start = null;
  const fraction = (event) => {
    const box = element.getBoundingClientRect();
    return Math.min(1, Math.max(0, (event.clientX - box.left) / box.width));
  };
  const showBand = (from, to) => {
    band.style.left = `${Math.min(from, to) * 100}%`;
    band.style.width = `${Math.abs(to - from) * 100}%`;
    band.hidden = false;
  };
  element.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    start = fraction(event);
    event.preventDefault();
  });
  window.addEventListener('mousemove', (event) => {
    if (start !== null) showBand(start, fraction(event));
  });
  window.addEventListener('mouseup', (event) => {
    if (start === null) return;
    const end = fraction(event);
    const width = Math.abs(end - start) * element.getBoundingClientRect().width;
    band.hidden = true;
    if (width >= zoomCursor.drag.dist) onSelect(Math.min(start, end), Math.max(start, end));
    start = null;
  });
  element.addEventListener('dblclick', onReset);
}
