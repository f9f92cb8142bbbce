// The job page's enhancements: a/s/p decide through the same decision form
// and go on to the next job of the list the user came from.
(function () {
  'use strict';
  const B = window.Brindlewick;
  const TRIAGE_KEY = 'brindlewick.triage';
  const article = document.querySelector('.job[data-job-id]');
  if (!article) return;
  const jobId = article.dataset.jobId;
  const message = document.getElementById('decision-message');

  function nextUrl() {
    try {
      const list = JSON.parse(sessionStorage.getItem(TRIAGE_KEY) || 'null');
      if (!list || !Array.isArray(list.ids)) return null;
      const at = list.ids.indexOf(jobId);
      if (at < 0 || at + 1 >= list.ids.length) return null;
      return '/job/' + encodeURIComponent(list.ids[at + 1]);
    } catch (error) {
      return null;
    }
  }

  const next = nextUrl();
  const nextLink = document.getElementById('next-job-link');
  if (next && nextLink) {
    nextLink.href = next;
    nextLink.hidden = false;
  }

  let busy = false;
  async function decide(value) {
    const form = document.querySelector(`.decision-form[data-decision="${value}"]`);
    if (!form || busy) return;
    busy = true;
    B.showMessage(message, 'Saving…', false);
    const result = await B.submitForm(form);
    busy = false;
    if (!result.ok) {
      B.showMessage(message, result.error, true);
      return;
    }
    window.location.href = next || '/';
  }

  if (window.BrindlewickKeys) {
    window.BrindlewickKeys.onKey('a', () => decide('APPLY'));
    window.BrindlewickKeys.onKey('s', () => decide('SAVE'));
    window.BrindlewickKeys.onKey('p', () => decide('PASS'));
  }
})();
