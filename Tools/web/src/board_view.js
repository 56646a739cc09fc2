// The board's state in the header and, once its run stops abnormally (a fault, a lockup, an exit
// status other than 0), a banner with the board's own messages and its exit status.

const BADGE_CLASS = {
  running: 'live', halted: 'halted', 'GDB attached': 'halted', 'locked up': 'lost', ended: 'ended',
  failed: 'lost',
};

function bannerTitle(board) {
  const status = board.exit_status === undefined ? '' : ` (exit status ${board.exit_status})`;
  if (board.state === 'locked up') return `quarvel-board locked up${status}`;
  if (board.state === 'failed') return `quarvel-board stopped${status}`;
  return `quarvel-board reported a fault${status}`;
}

// `text` is what the badge says (the state, or that a running board has gone silent).
export function renderBoard(element, board, text) {
  const badge = element('board-state');
  badge.hidden = false;
  const silent = text !== `board: ${board.state}`;
  badge.className = `badge ${silent ? 'halted' : BADGE_CLASS[board.state] || ''}`;
  badge.textContent = text;
  element('board-banner').hidden = !board.abnormal;
  if (board.abnormal) {
    element('board-banner-title').textContent = bannerTitle(board);
    element('board-messages').textContent = board.messages.join('\n');
  }
}
