// Keyboard triage. On the dashboard j/k move through the rows and Enter opens
// one; on a job page a/s/p decide Apply, Save or Pass. ? shows the keys.
// Nothing fires while the user types in a field or holds a modifier.
(function () {
  'use strict';
  const B = window.Brindlewick;
  const handlers = {};

  function showHelp() {
    const dialog = document.getElementById('keys-dialog');
    if (dialog && typeof dialog.showModal === 'function' && !dialog.open) dialog.showModal();
  }

  function onKey(name, fn) {
    handlers[name] = fn;
  }

  document.addEventListener('keydown', (event) => {
    if (B.isTyping(event)) return;
    const dialog = document.getElementById('keys-dialog');
    if (dialog && dialog.open) return;
    const fn = event.key === '?' ? showHelp : handlers[event.key];
    if (!fn) return;
    if (fn(event) !== false) event.preventDefault();
  });

  window.BrindlewickKeys = { onKey };
})();
