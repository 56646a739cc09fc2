// The console panel: one list item per line of the stream's text. Only lines that are new since
// the last render are added, and those gone from the state (the oldest, or all after Clear)
// removed; a line that a violation falls in is marked, also when the violation came later.

const REJECTED_MARKER = '\u2717';
const OTHER_MARKER = '\u00bb';
const OTHER_TITLE = 'no record: a line of the firmware\'s own, counted apart (no cycle)';

function itemOf(line) {
  const item = document.createElement('li');
  item.dataset.n = String(line.n);
  const marker = document.createElement('span');
  marker.className = 'marker';
  const text = document.createElement('span');
  text.className = 'text';
  text.textContent = line.text;
  item.append(marker, text);
  return item;
}

function mark(item, line) {
  const rejected = line.violations.length > 0;
  const other = !rejected && Boolean(line.other);
  if (item.classList.contains('rejected') === rejected && item.classList.contains('other') === other) return;
  item.classList.toggle('rejected', rejected);
  item.classList.toggle('other', other);
  item.querySelector('.marker').textContent = rejected ? REJECTED_MARKER : other ? OTHER_MARKER : '';
  item.title = rejected ? line.violations.map((violation) => violation.text).join('\n')
    : other ? OTHER_TITLE : '';
}

export function renderConsole(list, lines) {
  const first = lines.length > 0 ? lines[0].n : Infinity;
  while (list.firstChild && Number(list.firstChild.dataset.n) < first) list.firstChild.remove();
  const atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  const last = list.lastChild ? Number(list.lastChild.dataset.n) : -1;
  list.append(...lines.filter((line) => line.n > last).map(itemOf));
  [...list.children].forEach((item, i) => mark(item, lines[i]));
  if (atBottom) list.scrollTop = list.scrollHeight;
}
