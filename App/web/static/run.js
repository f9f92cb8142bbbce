// Run page: saves the source switches as they change and follows a run by
// polling the status while it is in progress. Without scripts the page still
// works through its forms; a reload shows the latest state.
(function () {
  'use strict';

  const B = window.Brindlewick;
  const root = document.getElementById('run-status');
  if (!root || !B) return;

  const step = document.getElementById('run-step');
  const bar = document.getElementById('run-progress');
  const failure = document.getElementById('run-failure');
  const output = document.getElementById('run-output');
  const empty = document.getElementById('run-empty');
  const done = document.getElementById('run-done');
  const startButton = document.getElementById('start-button');
  const stopButton = document.getElementById('stop-button');
  const reevaluateButton = document.getElementById('reevaluate-button');
  const jobCount = document.getElementById('job-count');
  const evaluatedCount = document.getElementById('evaluated-count');
  const form = document.getElementById('run-form');
  const sourcesMessage = document.getElementById('sources-message');

  let timer = null;
  let lastOutput = null;

  // "Scanning — 8 of 30 companies (27%)" -> 8 / 30.
  function fraction(text) {
    const match = /([\d,]+) of ([\d,]+)/.exec(text || '');
    if (!match) return null;
    const done = Number(match[1].replace(/,/g, ''));
    const total = Number(match[2].replace(/,/g, ''));
    return total > 0 ? Math.min(1, done / total) : null;
  }

  function render(status) {
    const running = Boolean(status.running);
    if (status.current_step) {
      step.textContent = status.current_step;
    } else if (!running && status.status !== 'idle') {
      step.textContent = 'The last run has ended (' + status.status + ').';
    }
    const share = fraction(status.current_step);
    bar.hidden = !running;
    if (share === null) {
      bar.removeAttribute('value');
    } else {
      bar.value = Math.round(share * 100);
    }
    failure.hidden = status.status !== 'failed' || !status.error;
    failure.textContent = status.status === 'failed' && status.error ? status.error : '';
    const lines = Array.isArray(status.output) ? status.output : [];
    const key = lines.join('\n');
    if (key !== lastOutput) {
      lastOutput = key;
      output.replaceChildren(
        ...lines.map((line) => {
          const item = document.createElement('li');
          item.textContent = line;
          return item;
        })
      );
      output.scrollTop = output.scrollHeight;
    }
    empty.hidden = lines.length > 0;
    done.hidden = running || status.status === 'idle' || status.status === 'running';
    startButton.disabled = running;
    if (reevaluateButton) reevaluateButton.disabled = running;
    stopButton.hidden = !running;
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
      schedule(hidden ? 10000 : 3000);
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
