// Maintenance page: the check and the clear answer in place and the figures
// update; without scripts both forms post and the page comes back.
(function () {
  'use strict';
  const B = window.Brindlewick;
  if (!B) return;
  const message = document.getElementById('maintenance-message');

  // kind: 'ok', 'error' or 'pending' (a request under way).
  function show(text, kind) {
    message.textContent = '';
    const p = document.createElement('p');
    p.className = 'alert ' + (kind === 'ok' ? 'alert--success' : kind === 'error' ? 'alert--error' : 'alert--pending');
    p.textContent = text;
    message.appendChild(p);
    // The buttons sit below the fold on small screens: the outcome is shown where it is read.
    if (kind !== 'pending' && typeof message.scrollIntoView === 'function') message.scrollIntoView({ block: 'nearest' });
  }

  function update(stats) {
    if (!stats) return;
    for (const el of document.querySelectorAll('[data-stat]')) {
      const key = el.getAttribute('data-stat');
      // The path stays as rendered, with its line-break opportunities.
      if (key === 'status' || key === 'database_path') continue;
      if (Object.prototype.hasOwnProperty.call(stats, key)) el.textContent = String(stats[key]);
      if (key === 'database_size_text') el.title = stats.database_size + ' bytes';
    }
  }

  function ready() {
    const status = document.querySelector('[data-stat="status"]');
    if (status) {
      status.textContent = 'Ready';
      status.classList.replace('badge--poor', 'badge--good');
    }
    const attention = document.getElementById('maintenance-attention');
    if (attention) attention.remove();
  }

  // The clear needs its box ticked: say so beside the box rather than in
  // the browser's passing bubble.
  const confirmBox = document.getElementById('confirm-clear');
  const confirmField = document.getElementById('confirm-clear-field');
  const confirmMessage = document.getElementById('confirm-clear-message');
  function askToConfirm() {
    confirmField.classList.add('field--invalid');
    B.showMessage(confirmMessage, 'Tick the box above to confirm, then clear again. Nothing has been removed.', true);
    confirmBox.focus();
  }
  if (confirmBox && confirmField && confirmMessage) {
    confirmBox.addEventListener('invalid', (event) => {
      event.preventDefault();
      askToConfirm();
    });
    confirmBox.addEventListener('change', () => {
      if (!confirmBox.checked) return;
      confirmField.classList.remove('field--invalid');
      B.showMessage(confirmMessage, '', false);
    });
  }

  for (const form of document.querySelectorAll('form[data-maintenance]')) {
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      // Browsers check the required box before submitting; this covers one that does not.
      if (!form.checkValidity()) {
        if (form.dataset.maintenance === 'clear' && confirmField) askToConfirm();
        else form.reportValidity();
        return;
      }
      const button = form.querySelector('button[type="submit"]');
      button.disabled = true;
      show(form.dataset.maintenance === 'clear' ? 'Clearing… a running search is stopped first.' : 'Checking…', 'pending');
      const result = await B.submitForm(form);
      button.disabled = false;
      if (!result.ok) {
        show(result.error, 'error');
        return;
      }
      update(result.data.stats);
      ready();
      if (form.dataset.maintenance === 'clear') {
        const backup = result.data.backup;
        show('All saved jobs and history were cleared.' + (backup ? ' The old database was backed up as ' + backup + '.' : ''), 'ok');
        const box = form.querySelector('input[name="confirm"]');
        if (box) box.checked = false;
      } else {
        show('The database was checked and is ready.', 'ok');
      }
    });
  }
})();
