// The applications page's enhancements: stage moves and Undo in place (the
// list is fetched again and swapped in), a toast with Undo, and keys: j/k
// select, 1-6 move the selected application to a stage, u undoes the last move.
// Without scripts every form posts and the list comes back.
(function () {
  'use strict';
  const B = window.Brindlewick;
  const STAGES = ['applied', 'interviewing', 'offer', 'accepted', 'rejected', 'withdrawn'];
  const STAGE_LABELS = ['Applied', 'Interviewing', 'Offer', 'Accepted', 'Rejected', 'Withdrawn'];
  const toastElement = document.getElementById('applications-toast');
  let selectedId = null;
  let lastMove = null; // {applicationId, changeId}
  let busy = false;

  // A small self-contained toast: a message and, when given, one action.
  function toast(text, action, isError) {
    if (!toastElement) return;
    toastElement.replaceChildren();
    const message = document.createElement('span');
    message.textContent = text;
    toastElement.appendChild(message);
    if (action) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = action.label;
      button.addEventListener('click', action.run);
      toastElement.appendChild(button);
    }
    toastElement.classList.toggle('applications-toast--error', Boolean(isError));
    toastElement.hidden = false;
    clearTimeout(toast.timer);
    toast.timer = setTimeout(() => {
      toastElement.hidden = true;
    }, 8000);
  }

  // The keys work only with this script.
  function showKeyHints() {
    for (const hint of document.querySelectorAll('.applications-keys__hint')) hint.hidden = false;
  }

  function cards() {
    return Array.from(document.querySelectorAll('.application[data-application-id]'));
  }

  function select(card, focus) {
    for (const other of cards()) other.classList.toggle('application--selected', other === card);
    selectedId = card ? card.dataset.applicationId : null;
    if (card && focus) card.focus();
  }

  // Fetches the list again with the same filters and swaps it in.
  async function refresh() {
    // The notice of a move made before belongs to the page it came with.
    const params = new URLSearchParams(window.location.search);
    if (params.has('done')) {
      params.delete('done');
      const query = params.toString();
      window.history.replaceState(null, '', window.location.pathname + (query ? `?${query}` : ''));
    }
    const response = await fetch(window.location.pathname + window.location.search, {
      headers: { Accept: 'text/html' },
      credentials: 'same-origin',
    });
    if (!response.ok) return;
    const page = new DOMParser().parseFromString(await response.text(), 'text/html');
    const board = page.getElementById('applications-board');
    const funnel = page.getElementById('applications-funnel');
    if (board) document.getElementById('applications-board').replaceWith(board);
    if (funnel) document.getElementById('applications-funnel').replaceWith(funnel);
    showKeyHints();
    const card = selectedId && document.querySelector(`.application[data-application-id="${selectedId}"]`);
    select(card || null, Boolean(card));
  }

  function titleOf(card) {
    const title = card && card.querySelector('.application__title');
    return title ? title.textContent.trim() : 'the application';
  }

  async function undo() {
    if (!lastMove || busy) return;
    const move = lastMove;
    busy = true;
    const body = new URLSearchParams({ change_id: String(move.changeId) });
    const result = await B.request(`/applications/${encodeURIComponent(move.applicationId)}/undo`, {
      method: 'POST',
      body,
    });
    busy = false;
    if (!result.ok) {
      toast(result.error, null, true);
      return;
    }
    lastMove = null;
    selectedId = move.applicationId;
    await refresh();
    toast('The move was undone.');
  }

  async function moveTo(card, stage) {
    if (!card || busy) return;
    const form = card.querySelector(`.stage-move[data-stage="${stage}"]`);
    if (!form) {
      const label = STAGE_LABELS[STAGES.indexOf(stage)];
      if (label) toast(`It is already at ${label}.`);
      return;
    }
    busy = true;
    const title = titleOf(card);
    const result = await B.submitForm(form);
    busy = false;
    if (!result.ok) {
      toast(result.error, null, true);
      return;
    }
    lastMove = { applicationId: card.dataset.applicationId, changeId: result.data.change_id };
    selectedId = card.dataset.applicationId;
    await refresh();
    toast(`Moved \u201c${title}\u201d to ${result.data.stage_label}.`, { label: 'Undo', run: undo });
  }

  document.addEventListener('submit', (event) => {
    const form = event.target;
    if (!(form instanceof HTMLFormElement) || !form.classList.contains('stage-move')) return;
    event.preventDefault();
    moveTo(form.closest('.application'), form.dataset.stage);
  });

  document.addEventListener('click', (event) => {
    const card = event.target instanceof Element ? event.target.closest('.application') : null;
    if (card) select(card, false);
  });

  function step(by) {
    const list = cards();
    if (list.length === 0) return;
    const at = list.findIndex((card) => card.dataset.applicationId === selectedId);
    const next = at < 0 ? (by > 0 ? 0 : list.length - 1) : Math.min(list.length - 1, Math.max(0, at + by));
    select(list[next], true);
  }

  document.addEventListener('keydown', (event) => {
    if (B.isTyping(event)) return;
    const key = event.key;
    let handled = true;
    if (key === 'j') step(1);
    else if (key === 'k') step(-1);
    else if (key === 'u') undo();
    else if (key >= '1' && key <= '6') {
      const card = selectedId && document.querySelector(`.application[data-application-id="${selectedId}"]`);
      if (card) moveTo(card, STAGES[Number(key) - 1]);
      else handled = false;
    } else handled = false;
    if (handled) event.preventDefault();
  });

  showKeyHints();

  // A move made without scripts offers its Undo in the page; keep it for u too.
  const done = document.querySelector('.applications-undo-form');
  if (done) {
    const applicationId = done.action.split('/').slice(-2)[0];
    lastMove = { applicationId, changeId: done.querySelector('[name="change_id"]').value };
    const card = document.querySelector(`.application[data-application-id="${applicationId}"]`);
    if (card) select(card, false);
  }
})();
