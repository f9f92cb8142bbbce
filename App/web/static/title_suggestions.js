// Job-title suggestions on the settings page: asks the server for titles and
// shows them as chips; a chip adds its title through the page's own
// add-title form, so the server's rules and messages apply as for a typed one.
(function () {
  'use strict';

  const ENDPOINT = '/settings/suggest-job-titles';

  const fold = (title) => String(title).trim().toLocaleLowerCase();

  function line(text, kind) {
    const p = document.createElement('p');
    p.className = 'title-suggestions__line' + (kind ? ' title-suggestions__line--' + kind : '');
    p.textContent = text;
    return p;
  }

  function init() {
    const button = document.getElementById('suggest-titles-button');
    const region = document.getElementById('title-suggestions');
    const form = document.getElementById('add-title-form');
    const input = document.getElementById('new-title-input');
    if (!button || !region || !form || !input || !window.Brindlewick) return;
    const message = form.querySelector('[data-field="target_role"]');
    button.hidden = false;

    let list = null;
    // The chip being added and what the user had typed before it.
    let pending = null;

    function finish() {
      if (!pending) return;
      input.value = pending.typed;
      if (pending.chip.isConnected) pending.chip.removeAttribute('aria-disabled');
      pending = null;
    }

    function chip(title) {
      const item = document.createElement('li');
      const add = document.createElement('button');
      add.type = 'button';
      add.className = 'title-chip';
      add.dataset.title = title;
      add.setAttribute('aria-label', 'Add job title: ' + title);
      const sign = document.createElement('span');
      sign.className = 'title-chip__sign';
      sign.setAttribute('aria-hidden', 'true');
      sign.textContent = '+';
      const text = document.createElement('span');
      text.className = 'title-chip__text';
      text.textContent = title;
      add.append(sign, text);
      add.addEventListener('click', () => {
        // One add at a time: a second click before the answer would add it twice.
        if (pending) return;
        pending = { chip: add, typed: input.value };
        add.setAttribute('aria-disabled', 'true');
        input.value = title;
        if (typeof form.requestSubmit === 'function') form.requestSubmit();
        else form.dispatchEvent(new Event('submit', { cancelable: true }));
      });
      item.appendChild(add);
      return item;
    }

    // A title in the list is no longer a suggestion; focus stays among the chips.
    form.addEventListener('brindlewick:titles-changed', (event) => {
      const have = new Set(((event.detail && event.detail.titles) || []).map(fold));
      const added = pending ? pending.chip : null;
      if (list) {
        const chips = Array.from(list.querySelectorAll('.title-chip'));
        const at = added ? chips.indexOf(added) : -1;
        for (const one of chips) if (have.has(fold(one.dataset.title))) one.closest('li').remove();
        const left = Array.from(list.querySelectorAll('.title-chip'));
        if (left.length === 0) {
          list.remove();
          list = null;
          region.replaceChildren(line('Every suggested title is in your list now.', 'done'));
        }
        if (added && !added.isConnected) {
          if (left.length > 0) left[Math.min(Math.max(at, 0), left.length - 1)].focus();
          else button.focus();
        }
      }
      finish();
    });

    // A refused add leaves the chip where it was, ready for another try.
    if (message) {
      new MutationObserver(() => {
        if (pending && message.classList.contains('message--error')) finish();
      }).observe(message, { attributes: true, attributeFilter: ['class'], childList: true });
    }

    function render(data) {
      region.replaceChildren();
      list = null;
      if (typeof data.warning === 'string' && data.warning) region.appendChild(line(data.warning, 'warning'));
      const titles = Array.isArray(data.suggestions) ? data.suggestions.filter((t) => typeof t === 'string') : [];
      if (titles.length === 0) {
        region.appendChild(line('No new job titles were found in your resume.', null));
        return;
      }
      region.appendChild(
        line(
          data.source === 'ai'
            ? 'Suggested by AI from your resume. Select a title to add it to your list.'
            : 'Suggested from your resume. Select a title to add it to your list.',
          null,
        ),
      );
      list = document.createElement('ul');
      list.className = 'title-suggestions__chips';
      list.setAttribute('aria-label', 'Suggested job titles');
      for (const title of titles) list.appendChild(chip(title));
      region.appendChild(list);
    }

    button.addEventListener('click', async (event) => {
      event.preventDefault();
      if (button.disabled) return;
      button.disabled = true;
      button.setAttribute('aria-busy', 'true');
      pending = null;
      region.replaceChildren(line('Looking for job titles…', 'busy'));
      try {
        const result = await window.Brindlewick.request(ENDPOINT, { method: 'POST' });
        if (!result.ok || !result.data) {
          region.replaceChildren(line(result.error || 'Something went wrong. Please try again.', 'error'));
          return;
        }
        render(result.data);
      } finally {
        button.disabled = false;
        button.removeAttribute('aria-busy');
      }
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
  else init();
})();
