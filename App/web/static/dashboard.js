// The dashboard's enhancements: a selection moved by j/k that survives a
// reload and crosses pages, decisions from the list (a/s/p or the row's
// buttons) with an undo (u or the toast's button), the triage list handed to
// the job pages, and the chart of on-hold reasons. Without scripts every
// control is a plain form.
(function () {
  'use strict';
  const B = window.Brindlewick;
  const TRIAGE_KEY = 'brindlewick.triage';
  const SELECTION_KEY = 'brindlewick.dashboard-selection';
  const TOAST_MS = 8000;
  const LABELS = { APPLY: 'Apply', SAVE: 'Save', PASS: 'Pass', APPLY_PASS: 'Pass' };

  const table = document.getElementById('job-table');
  const toastRegion = document.getElementById('decision-toast');
  const filter = table ? table.dataset.filter : '';
  const pageNumber = table ? Number(table.dataset.page) || 1 : 1;
  const totalPages = table ? Number(table.dataset.totalPages) || 1 : 1;
  const allRows = Array.from(document.querySelectorAll('#job-table .job-row'));
  const undoStack = [];
  let selected = null;
  let toastTimer = 0;

  function visibleRows() {
    return allRows.filter((row) => !row.hidden);
  }

  function store(key, value) {
    try {
      if (value === null) sessionStorage.removeItem(key);
      else sessionStorage.setItem(key, JSON.stringify(value));
    } catch (error) {
      // Without storage the selection simply starts afresh.
    }
  }

  function stored(key) {
    try {
      return JSON.parse(sessionStorage.getItem(key) || 'null');
    } catch (error) {
      return null;
    }
  }

  function rememberList() {
    store(TRIAGE_KEY, { ids: visibleRows().map((row) => row.dataset.jobId) });
  }

  function select(row, focus) {
    if (!row) return;
    selected = row;
    allRows.forEach((r) => r.classList.toggle('job-row--selected', r === row));
    if (focus !== false) {
      const link = row.querySelector('.job-link');
      if (link) link.focus({ preventScroll: true });
    }
    row.scrollIntoView({ block: 'nearest' });
    store(SELECTION_KEY, { filter, job: row.dataset.jobId });
  }

  // A form posting one field of the list's state, as the page's own forms do.
  function stateForm(name, value) {
    const form = document.createElement('form');
    form.method = 'post';
    form.action = '/dashboard/state';
    const input = document.createElement('input');
    input.type = 'hidden';
    input.name = name;
    input.value = value;
    form.appendChild(input);
    return form;
  }

  // Another page of the same list through the pager's own form post; the
  // selection to make there waits in the session.
  function goToPage(page, at) {
    store(SELECTION_KEY, { filter, at });
    const form = stateForm('page', String(page));
    document.body.appendChild(form);
    form.submit();
  }

  function move(step) {
    const rows = visibleRows();
    if (!rows.length) {
      if (step > 0 && pageNumber < totalPages) goToPage(pageNumber, 0);
      return;
    }
    const at = rows.indexOf(selected);
    if (at < 0) {
      select(step > 0 ? rows[0] : rows[rows.length - 1]);
      return;
    }
    const next = at + step;
    if (next >= 0 && next < rows.length) {
      select(rows[next]);
      return;
    }
    if (step > 0 && pageNumber < totalPages) {
      // Rows decided out of this list made room: the next unseen job now
      // stands that many places earlier.
      const gone = allRows.length - rows.length;
      const position = (pageNumber - 1) * allRows.length + rows.length;
      const perPage = allRows.length;
      if (gone > 0) goToPage(Math.floor(position / perPage) + 1, position % perPage);
      else goToPage(pageNumber + 1, 0);
    } else if (step < 0 && pageNumber > 1) {
      goToPage(pageNumber - 1, 'last');
    }
  }

  // Which lists a row belongs to with the given decision, as the server
  // chooses them: held jobs are in the open lists never, in the held list
  // only while undecided.
  function inList(key, row, decision) {
    const held = row.dataset.held === '1';
    const closed = decision === 'PASS' || decision === 'APPLY_PASS';
    const rec = row.dataset.recommendation || '';
    switch (key) {
      case 'active':
        return !held && !closed;
      case 'to_decide':
        return !held && !decision;
      case 'strong':
        return !held && !closed && rec === 'good';
      case 'review':
        return !held && !closed && rec === 'possible';
      case 'fail':
        return !held && !closed && rec === 'poor';
      case 'apply':
        return decision === 'APPLY';
      case 'save':
        return decision === 'SAVE';
      case 'pass':
        return closed;
      case 'quarantine':
        return held && !decision;
      default:
        return true;
    }
  }

  function belongs(row, decision) {
    return inList(filter, row, decision);
  }

  // The tabs' counts follow each decision; a count shown in another form
  // than plain digits is left as the server wrote it.
  function recount(row, before, after) {
    document.querySelectorAll('.filter-tab[data-filter]').forEach((tab) => {
      const change = Number(inList(tab.dataset.filter, row, after)) - Number(inList(tab.dataset.filter, row, before));
      const count = tab.querySelector('.filter-tab__count');
      if (!change || !count || !/^\d{1,3}(,\d{3})*$/.test(count.textContent.trim())) return;
      const value = Number(count.textContent.replace(/,/g, '')) + change;
      count.textContent = Math.max(0, value).toLocaleString('en-US');
    });
  }

  function showRow(row, decision) {
    row.dataset.decision = decision || '';
    const label = LABELS[decision] || '';
    row.querySelectorAll('.row-decision__button').forEach((button) => {
      button.setAttribute('aria-pressed', String(button.textContent.trim() === label));
    });
  }

  // "Showing 1–25 of 312" follows the rows that leave the list and come
  // back; a total shown as a lower bound ("1,000+") stays as it is.
  const rangeLine = document.querySelector('.dash-range');
  const RANGE = /^Showing ([\d,]+)–([\d,]+) of ([\d,]+)(\+?)/;
  const numberOf = (text) => Number(text.replace(/,/g, ''));
  const rangeText = rangeLine ? rangeLine.textContent : '';
  const range = (() => {
    const match = RANGE.exec(rangeText);
    if (!match) return null;
    return { first: numberOf(match[1]), last: numberOf(match[2]), total: match[4] ? null : numberOf(match[3]) };
  })();
  function updateRange() {
    if (!range) return;
    const gone = allRows.filter((row) => row.hidden).length;
    const last = range.last - gone;
    const shown = last < range.first ? 'none' : `${range.first.toLocaleString('en-US')}–${last.toLocaleString('en-US')}`;
    rangeLine.textContent = rangeText.replace(RANGE, (whole, first, end, total, plus) => {
      const left = range.total === null ? total + plus : Math.max(0, range.total - gone).toLocaleString('en-US');
      return `Showing ${shown} of ${left}`;
    });
  }

  let note = null;
  function updateEmptyNote() {
    const empty = visibleRows().length === 0;
    if (empty && !note) {
      note = document.createElement('p');
      note.className = 'list-note';
      note.append('Every job on this page has left the list. ');
      const link = document.createElement('a');
      link.href = '/';
      link.textContent = 'Show the next ones';
      note.appendChild(link);
      table.closest('.table-wrap').after(note);
    } else if (!empty && note) {
      note.remove();
      note = null;
    }
  }

  function leave(row) {
    if (row === selected) {
      const rows = visibleRows();
      const at = rows.indexOf(row);
      const next = rows[at + 1] || rows[at - 1] || null;
      row.hidden = true;
      if (next) select(next);
      else selected = null;
    } else {
      row.hidden = true;
    }
    rememberList();
    updateEmptyNote();
    updateRange();
  }

  function bringBack(row) {
    row.hidden = false;
    rememberList();
    updateEmptyNote();
    updateRange();
  }

  function toast(text, withUndo, isError) {
    if (!toastRegion) return;
    window.clearTimeout(toastTimer);
    toastRegion.textContent = '';
    const box = document.createElement('div');
    box.className = 'toast' + (isError ? ' toast--error' : '');
    const words = document.createElement('span');
    words.className = 'toast__text';
    words.textContent = text;
    box.appendChild(words);
    if (withUndo) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = 'Undo';
      button.addEventListener('click', () => undo());
      box.appendChild(button);
    }
    toastRegion.appendChild(box);
    toastTimer = window.setTimeout(() => {
      toastRegion.textContent = '';
    }, TOAST_MS);
  }

  function titleOf(row) {
    const link = row.querySelector('.job-link');
    return link ? link.textContent.trim() : 'the job';
  }

  async function decide(row, value) {
    const input = row && row.querySelector(`.row-decision input[value="${value}"]`);
    if (!input || row.dataset.busy) return;
    row.dataset.busy = '1';
    row.classList.add('job-row--busy');
    const result = await B.submitForm(input.form);
    delete row.dataset.busy;
    row.classList.remove('job-row--busy');
    if (!result.ok || !result.data) {
      toast(result.error || 'The decision was not recorded.', false, true);
      return;
    }
    const { previous, decision } = result.data;
    showRow(row, decision);
    recount(row, previous, decision);
    undoStack.push({ row, previous, decision });
    toast(`${LABELS[decision] || 'No decision'} recorded for “${titleOf(row)}”.`, true, false);
    if (!belongs(row, decision)) leave(row);
  }

  async function undo() {
    const last = undoStack.pop();
    if (!last) {
      toast('Nothing to undo.', false, false);
      return;
    }
    const { row } = last;
    const body = new URLSearchParams({ restore: last.previous || '', taking_back: last.decision || '' });
    const result = await B.request(`/job/${encodeURIComponent(row.dataset.jobId)}/decision/undo`, {
      method: 'POST',
      body,
    });
    if (!result.ok || !result.data) {
      toast(result.error || 'The decision could not be undone.', false, true);
      return;
    }
    showRow(row, result.data.decision);
    recount(row, result.data.previous, result.data.decision);
    if (belongs(row, result.data.decision)) {
      bringBack(row);
      select(row);
    } else {
      leave(row);
    }
    const label = LABELS[result.data.decision];
    toast(`Undone: “${titleOf(row)}” is ${label ? 'marked ' + label : 'undecided'} again.`, false, false);
  }

  if (table) {
    allRows.forEach((row) => {
      const link = row.querySelector('.job-link');
      if (link) link.addEventListener('focus', () => select(row, false));
      row.querySelectorAll('.row-decision').forEach((form) => {
        form.addEventListener('submit', (event) => {
          event.preventDefault();
          select(row, false);
          decide(row, form.elements.decision.value);
        });
      });
    });

    // The selection made before a reload, or the one a page change asked for.
    const saved = stored(SELECTION_KEY);
    if (saved && saved.filter === filter) {
      const rows = visibleRows();
      if (saved.at === 'last') select(rows[rows.length - 1]);
      else if (typeof saved.at === 'number') select(rows[Math.min(saved.at, rows.length - 1)]);
      else if (saved.job) select(rows.find((row) => row.dataset.jobId === saved.job), true);
    }
    rememberList();
  }

  if (window.BrindlewickKeys && table) {
    const keys = window.BrindlewickKeys;
    keys.onKey('j', () => move(1));
    keys.onKey('k', () => move(-1));
    keys.onKey('Enter', (event) => {
      // Buttons and links keep their own Enter.
      if (event.target.closest && event.target.closest('a, button, summary')) return false;
      if (!selected) return false;
      window.location.href = selected.dataset.href;
      return true;
    });
    if (table.querySelector('.row-decision')) {
      keys.onKey('a', () => decide(selected, 'APPLY'));
      keys.onKey('s', () => decide(selected, 'SAVE'));
      keys.onKey('p', () => decide(selected, 'PASS'));
      keys.onKey('u', () => undo());
    }
  }

  // On-hold reasons: one bar per category, each a button that narrows the
  // list to it.
  const chartSection = document.querySelector('.on-hold[data-summary-url]');
  const chart = document.getElementById('on-hold-chart');
  if (!chartSection || !chart) return;
  const current = chartSection.dataset.reason || '';

  function reasonForm(value, child) {
    const form = stateForm('reason', value);
    form.append(child);
    return form;
  }

  function draw(summary) {
    chart.textContent = '';
    const categories = Array.isArray(summary.categories) ? summary.categories : [];
    if (!summary.total_jobs || !categories.length) {
      const p = document.createElement('p');
      p.className = 'muted';
      p.textContent = 'No job is on hold.';
      chart.appendChild(p);
      return;
    }
    const max = Math.max(...categories.map((c) => c.count));
    const list = document.createElement('ul');
    list.className = 'reason-bars';
    categories.forEach((c) => {
      const button = document.createElement('button');
      button.type = 'submit';
      button.className = 'reason-bar';
      button.setAttribute('aria-pressed', String(c.category === current));
      button.title = (c.subreasons || []).map((s) => `${s.reason}: ${s.count}`).join('\n');
      const label = document.createElement('span');
      label.className = 'reason-bar__label';
      label.textContent = c.category;
      const track = document.createElement('span');
      track.className = 'reason-bar__track';
      track.setAttribute('aria-hidden', 'true');
      const fill = document.createElement('span');
      fill.className = 'on-hold__bar';
      fill.style.width = `${Math.max(2, Math.round((c.count / max) * 100))}%`;
      track.appendChild(fill);
      const value = document.createElement('span');
      value.className = 'reason-bar__value';
      value.textContent = `${c.count} · ${c.percentage}%`;
      button.append(label, track, value);
      const item = document.createElement('li');
      item.appendChild(reasonForm(c.category, button));
      list.appendChild(item);
    });
    chart.appendChild(list);
    const details = document.createElement('ul');
    details.className = 'on-hold__details';
    categories.forEach((c) => {
      const li = document.createElement('li');
      const strong = document.createElement('strong');
      strong.textContent = c.category;
      li.appendChild(strong);
      li.append(': ' + (c.subreasons || []).map((s) => `${s.reason} (${s.count})`).join(', '));
      details.appendChild(li);
    });
    chart.appendChild(details);
  }

  B.request(chartSection.dataset.summaryUrl).then((result) => {
    if (result.ok && result.data) draw(result.data);
    else {
      chart.textContent = '';
      const p = document.createElement('p');
      p.className = 'message message--error';
      p.textContent = result.error || 'The reasons could not be loaded.';
      chart.appendChild(p);
    }
  });
})();
