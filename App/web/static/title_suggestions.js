// Job-title suggestions on the settings page: asks the server for titles and
// shows them as chips; a chip adds its title through the page's own
// add-title form, so the server's rules and messages apply as for a typed one.
(function () {
  'use strict';

  const ENDPOINT = '/settings/suggest-job-titles';

  function line(text, kind) {
    const p = document.createElement('p');
    p.className = 'title-suggestions__line' + (kind ? ' title-suggestions__line--' + kind : '');
    p.textContent = text;
    return p;
  }

  function chip(title, form, input, onAdded) {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'button button--secondary title-chip';
    button.textContent = title;
    button.setAttribute('aria-label', 'Add job title: ' + title);
    button.addEventListener('click', () => {
      input.value = title;
      if (typeof form.requestSubmit === 'function') form.requestSubmit();
      else form.submit();
      // Keep keyboard users in the list rather than dropping focus to the page.
      const neighbour = item.nextElementSibling || item.previousElementSibling;
      item.remove();
      onAdded(neighbour ? neighbour.querySelector('button') : null);
    });
    item.appendChild(button);
    return item;
  }

  function render(region, data, form, input, suggestButton) {
    region.replaceChildren();
    if (typeof data.warning === 'string' && data.warning) region.appendChild(line(data.warning, 'warning'));
    const titles = Array.isArray(data.suggestions) ? data.suggestions.filter((t) => typeof t === 'string') : [];
    if (titles.length === 0) {
      region.appendChild(line('No new job titles were found in your resume.', null));
      return;
    }
    region.appendChild(
      line(data.source === 'ai' ? 'Suggested by AI from your resume. Select a title to add it.' :
        'Suggested from your resume. Select a title to add it.', null));
    const list = document.createElement('ul');
    list.className = 'title-suggestions__chips';
    const afterAdd = (next) => {
      if (list.children.length === 0) list.remove();
      if (next) next.focus();
      else if (suggestButton) suggestButton.focus();
    };
    for (const title of titles) list.appendChild(chip(title, form, input, afterAdd));
    region.appendChild(list);
  }

  function init() {
    const button = document.getElementById('suggest-titles-button');
    const region = document.getElementById('title-suggestions');
    const form = document.getElementById('add-title-form');
    const input = document.getElementById('new-title-input');
    if (!button || !region || !form || !input || !window.Brindlewick) return;

    button.addEventListener('click', async (event) => {
      event.preventDefault();
      if (button.disabled) return;
      button.disabled = true;
      button.setAttribute('aria-busy', 'true');
      region.replaceChildren(line('Looking for job titles…', null));
      try {
        const result = await window.Brindlewick.request(ENDPOINT, { method: 'POST' });
        if (!result.ok || !result.data) {
          region.replaceChildren(line(result.error || 'Something went wrong. Please try again.', 'error'));
          return;
        }
        render(region, result.data, form, input, button);
      } finally {
        button.disabled = false;
        button.removeAttribute('aria-busy');
      }
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
  else init();
})();
