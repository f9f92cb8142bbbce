// Run page: saves the source switches as they change and follows a run by
// polling the status while it is in progress. Without scripts the page still
// works through its forms; a reload shows the latest state.
(function () {
  'use strict';

  const B = window.Brindlewick;
  const root = document.getElementById('run-status');
  if (!root || !B) return;

  const step = document.getElementById('run-step');
  const state = document.getElementById('run-state');
  const barRow = document.getElementById('run-bar-row');
  const bar = document.getElementById('run-progress');
  const fill = document.getElementById('run-progress-fill');
  const percentLabel = document.getElementById('run-percent');
  const failure = document.getElementById('run-failure');
  const output = document.getElementById('run-output');
  const empty = document.getElementById('run-empty');
  const done = document.getElementById('run-done');
  const doneText = document.getElementById('run-done-text');
  const summary = document.getElementById('run-summary');
  const startButton = document.getElementById('start-button');
  const stopButton = document.getElementById('stop-button');
  const reevaluateButton = document.getElementById('reevaluate-button');
  const jobCount = document.getElementById('job-count');
  const evaluatedCount = document.getElementById('evaluated-count');
  const form = document.getElementById('run-form');
  const sourcesMessage = document.getElementById('sources-message');

  let timer = null;
  let lastOutput = null;

  // The server resolves every word, glyph and share; this only places them.
  function lineItem(line) {
    const item = document.createElement('li');
    item.className = 'run-line run-line--' + line.kind;
    const text = document.createElement('span');
    text.className = 'run-line__text';
    if (line.glyph) {
      const glyph = document.createElement('span');
      glyph.className = 'run-line__glyph';
      glyph.textContent = line.glyph;
      item.append(glyph, ' ');
    }
    text.textContent = line.text;
    item.append(text);
    return item;
  }

  function showBar(running, percent) {
    barRow.hidden = !running;
    const known = typeof percent === 'number';
    bar.classList.toggle('run-bar--waiting', !known);
    if (!known) {
      bar.removeAttribute('aria-valuenow');
      fill.style.width = '';
      percentLabel.textContent = '';
    } else {
      bar.setAttribute('aria-valuenow', String(percent));
      fill.style.width = percent + '%';
      percentLabel.textContent = percent + '%';
    }
  }

  function render(status) {
    const running = Boolean(status.running);
    state.hidden = status.state === 'idle';
    state.className = 'badge run-state run-state--' + status.state;
    state.textContent = status.state_label;
    step.textContent = status.step_text;
    showBar(running, status.percent);

    failure.hidden = !status.failure;
    failure.textContent = status.failure || '';

    const lines = Array.isArray(status.lines) ? status.lines : [];
    const key = JSON.stringify(lines);
    if (key !== lastOutput) {
      // Follow new lines only when the reader is already at the end.
      const following = output.scrollHeight - output.scrollTop - output.clientHeight < 8;
      lastOutput = key;
      output.replaceChildren(...lines.map(lineItem));
      if (following) output.scrollTop = output.scrollHeight;
    }
    output.hidden = lines.length === 0;
    empty.hidden = lines.length > 0;

    done.hidden = !status.finished;
    doneText.textContent = status.done_text;
    summary.hidden = !status.summary_text;
    summary.textContent = status.summary_text || '';
    startButton.disabled = running;
    if (reevaluateButton) reevaluateButton.disabled = running;
    stopButton.hidden = !running;
    stopButton.disabled = Boolean(status.stopping);
    stopButton.textContent = status.stopping ? 'Stopping…' : 'Stop search';
    jobCount.textContent = status.job_count_text;
    evaluatedCount.textContent = status.evaluated_count_text;
    return running;
  }

  function schedule(delay) {
    clearTimeout(timer);
    timer = setTimeout(poll, delay);
  }

  async function poll() {
    const result = await B.request('/run-search/status');
    const hidden = document.visibilityState === 'hidden';
    if (!result.ok || !result.data) {
      // A restart or a blip: try again quietly.
      schedule(hidden ? 10000 : 2000);
      return;
    }
    if (render(result.data)) schedule(hidden ? 5000 : 1000);
  }

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && !stopButton.hidden) schedule(0);
  });

  if (form) {
    form.addEventListener('change', async (event) => {
      if (!event.target || event.target.type !== 'checkbox') return;
      const body = new URLSearchParams();
      for (const box of form.querySelectorAll('input[type=checkbox]')) if (box.checked) body.append(box.name, 'on');
      const result = await B.request('/save-source-preferences', { method: 'POST', body });
      B.showMessage(sourcesMessage, result.ok ? 'Saved.' : result.error, !result.ok);
    });
  }

  let initial = null;
  try {
    initial = JSON.parse(root.dataset.status || 'null');
  } catch (error) {
    initial = null;
  }
  if (initial && render(initial)) schedule(1000);
})();
