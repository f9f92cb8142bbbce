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
  const startButton = document.getElementById('start-button');
  const stopButton = document.getElementById('stop-button');
  const reevaluateButton = document.getElementById('reevaluate-button');
  const jobCount = document.getElementById('job-count');
  const evaluatedCount = document.getElementById('evaluated-count');
  const form = document.getElementById('run-form');
  const sourcesMessage = document.getElementById('sources-message');

  // The same words the server renders for each state.
  const STATES = {
    idle: { label: '', step: 'No search has run yet.', done: '' },
    running: { label: 'Running', step: 'Starting', done: '' },
    complete: { label: 'Complete', step: 'The last run is complete.', done: 'The jobs it found are on the dashboard.' },
    stopped: {
      label: 'Stopped',
      step: 'The last run was stopped.',
      done: 'The jobs found before the stop are on the dashboard.',
    },
    failed: {
      label: 'Failed',
      step: 'The last run failed.',
      done: 'The jobs found before the failure are on the dashboard.',
    },
  };
  const RESULTS_CLEARED = 'The saved jobs were cleared after this run. Start a new search to find jobs again.';
  // Result lines begin with one of these glyphs.
  const KINDS = [
    ['\u2139\ufe0f ', 'info'],
    ['\u2705 ', 'done'],
    ['\u00d7 ', 'error'],
    ['\u26d4 ', 'stop'],
  ];
  const STOP_REQUESTED = '\u26d4 Stop requested...';

  let timer = null;
  let lastOutput = null;

  // "Scanning — 8 of 30 companies (27%)" -> 27; null when the line has no share.
  function percentOf(text) {
    const match = / \((\d{1,3})%\)/.exec(text || '');
    if (!match) return null;
    const value = Number(match[1]);
    return value <= 100 ? value : null;
  }

  function lineItem(line) {
    const item = document.createElement('li');
    const found = KINDS.find(([glyph]) => line.startsWith(glyph));
    item.className = 'run-line run-line--' + (found ? found[1] : 'plain');
    const text = document.createElement('span');
    text.className = 'run-line__text';
    if (found) {
      const glyph = document.createElement('span');
      glyph.className = 'run-line__glyph';
      glyph.textContent = found[0].trimEnd();
      item.append(glyph, ' ');
      text.textContent = line.slice(found[0].length);
    } else {
      text.textContent = line;
    }
    item.append(text);
    return item;
  }

  function showBar(running, percent) {
    barRow.hidden = !running;
    bar.classList.toggle('run-bar--waiting', percent === null);
    if (percent === null) {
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
    const name = running ? 'running' : STATES[status.status] ? status.status : 'idle';
    const texts = STATES[name];
    state.hidden = name === 'idle';
    state.className = 'badge run-state run-state--' + name;
    state.textContent = texts.label;
    step.textContent = status.current_step || texts.step;
    showBar(running, running ? percentOf(status.current_step) : null);

    const failed = status.status === 'failed' && !running && Boolean(status.error);
    failure.hidden = !failed;
    failure.textContent = failed ? status.error : '';

    const lines = Array.isArray(status.output) ? status.output : [];
    const key = lines.join('\n');
    if (key !== lastOutput) {
      // Follow new lines only when the reader is already at the end.
      const following = output.scrollHeight - output.scrollTop - output.clientHeight < 8;
      lastOutput = key;
      output.replaceChildren(...lines.map(lineItem));
      if (following) output.scrollTop = output.scrollHeight;
    }
    output.hidden = lines.length === 0;
    empty.hidden = lines.length > 0;

    done.hidden = running || !texts.done;
    doneText.textContent = status.results_cleared && texts.done ? RESULTS_CLEARED : texts.done;
    startButton.disabled = running;
    if (reevaluateButton) reevaluateButton.disabled = running;
    const stopping = running && lines.includes(STOP_REQUESTED);
    stopButton.hidden = !running;
    stopButton.disabled = stopping;
    stopButton.textContent = stopping ? 'Stopping…' : 'Stop search';
    if (typeof status.job_count === 'number') jobCount.textContent = status.job_count.toLocaleString('en-US');
    if (typeof status.evaluated_count === 'number') {
      evaluatedCount.textContent = status.evaluated_count.toLocaleString('en-US');
    }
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
