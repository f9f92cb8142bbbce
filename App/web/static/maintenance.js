// Maintenance page: the check and the clear answer in place and the figures
// update; without scripts both forms post and the page comes back.
(function () {
  'use strict';
  const B = window.Brindlewick;
  if (!B) return;
  const message = document.getElementById('maintenance-message');

  function show(text, ok) {
    message.textContent = '';
    const p = document.createElement('p');
    p.className = 'alert ' + (ok ? 'alert--success' : 'alert--error');
    p.textContent = text;
    message.appendChild(p);
  }

  function update(stats) {
    if (!stats) return;
    for (const el of document.querySelectorAll('[data-stat]')) {
      const key = el.getAttribute('data-stat');
      if (key === 'status') continue;
      if (Object.prototype.hasOwnProperty.call(stats, key)) el.textContent = String(stats[key]);
      if (key === 'database_size_text') el.title = stats.database_size + ' bytes';
    }
  }

  function ready() {
    const status = document.querySelector('[data-stat="status"]');
    if (status) status.textContent = 'Ready';
    const attention = document.getElementById('maintenance-attention');
    if (attention) attention.remove();
  }

  for (const form of document.querySelectorAll('form[data-maintenance]')) {
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      // The checkbox is required; a browser without validation still asks.
      if (!form.checkValidity()) {
        form.reportValidity();
        return;
      }
      const button = form.querySelector('button[type="submit"]');
      button.disabled = true;
      show(form.dataset.maintenance === 'clear' ? 'Clearing… a running search is stopped first.' : 'Checking…', true);
      const result = await B.submitForm(form);
      button.disabled = false;
      if (!result.ok) {
        show(result.error, false);
        return;
      }
      update(result.data.stats);
      ready();
      if (form.dataset.maintenance === 'clear') {
        const backup = result.data.backup;
        show('All saved jobs and history were cleared.' + (backup ? ' The old database was backed up as ' + backup + '.' : ''), true);
        const box = form.querySelector('input[name="confirm"]');
        if (box) box.checked = false;
      } else {
        show('The database was checked and is ready.', true);
      }
    });
  }
})();
