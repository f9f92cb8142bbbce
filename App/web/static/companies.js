// Companies page: the forms post in-page and show the server's answer next to
// them; without this script they post as plain forms and the page comes back
// with the outcome.
(function () {
  'use strict';

  const bw = window.Brindlewick;
  if (!bw) return;

  const pageMessage = document.getElementById('companies-message');

  function messageFor(form) {
    return form.querySelector('.form-message');
  }

  function announce(text, isError) {
    if (!pageMessage) return;
    pageMessage.textContent = '';
    const p = document.createElement('p');
    p.className = 'alert ' + (isError ? 'alert--error' : 'alert--success');
    p.textContent = text;
    pageMessage.appendChild(p);
  }

  async function send(form, onDone) {
    const button = form.querySelector('button[type="submit"]');
    if (button) button.disabled = true;
    const result = await bw.submitForm(form);
    if (button) button.disabled = false;
    if (!result.ok) {
      const own = messageFor(form);
      if (own) bw.showMessage(own, result.error, true);
      else announce(result.error, true);
      return;
    }
    onDone(result.data || {});
  }

  // Adding, editing, excluding and including reload the list on success, so
  // order, counts and paging come from the server.
  for (const form of document.querySelectorAll('form[data-company-form], form[data-company-action]')) {
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      send(form, () => window.location.reload());
    });
  }

  const restore = document.getElementById('restore-form');
  if (restore) {
    restore.addEventListener('submit', (event) => {
      event.preventDefault();
      if (!window.confirm('Replace your company list by the original one? Your current list is backed up first.')) return;
      send(restore, () => window.location.reload());
    });
  }

  function cell(text) {
    const td = document.createElement('td');
    td.textContent = String(text);
    return td;
  }

  function showImport(data) {
    const section = document.getElementById('import-results');
    if (!section) return;
    section.hidden = false;
    section.replaceChildren();
    const heading = document.createElement('h2');
    heading.id = 'import-results-heading';
    heading.textContent = 'Import results';
    const summary = document.createElement('p');
    summary.textContent = `${data.added} added, ${data.updated} updated, ${data.unchanged} unchanged, ${data.errors} refused.`;
    section.append(heading, summary);
    const refused = Array.isArray(data.refused) ? data.refused : [];
    if (refused.length) {
      const wrap = document.createElement('div');
      wrap.className = 'table-wrap';
      const table = document.createElement('table');
      table.className = 'table';
      const caption = document.createElement('caption');
      caption.textContent = 'Refused rows';
      const head = document.createElement('thead');
      head.innerHTML = '<tr><th scope="col">Line</th><th scope="col">Name</th><th scope="col">Reason</th></tr>';
      const body = document.createElement('tbody');
      for (const entry of refused) {
        const tr = document.createElement('tr');
        tr.append(cell(entry.row), cell(entry.name), cell(entry.error));
        body.appendChild(tr);
      }
      table.append(caption, head, body);
      wrap.appendChild(table);
      section.appendChild(wrap);
    }
    section.scrollIntoView({ block: 'nearest' });
  }

  const importForm = document.getElementById('import-form');
  if (importForm) {
    importForm.addEventListener('submit', (event) => {
      event.preventDefault();
      send(importForm, (data) => {
        bw.showMessage(messageFor(importForm), 'Import finished.', false);
        showImport(data);
        if (data.added || data.updated) refreshList();
      });
    });
  }

  // The list after an import, without losing the results shown above it.
  async function refreshList() {
    let response;
    try {
      response = await fetch('/companies', { credentials: 'same-origin' });
    } catch (error) {
      return;
    }
    if (!response.ok) return;
    const doc = new DOMParser().parseFromString(await response.text(), 'text/html');
    const fresh = doc.querySelector('.companies-list');
    const current = document.querySelector('.companies-list');
    const lead = doc.querySelector('.page-header .lead');
    if (fresh && current) {
      current.replaceWith(fresh);
      for (const form of fresh.querySelectorAll('form[data-company-form], form[data-company-action]')) {
        form.addEventListener('submit', (event) => {
          event.preventDefault();
          send(form, () => window.location.reload());
        });
      }
    }
    const currentLead = document.querySelector('.page-header .lead');
    if (lead && currentLead) currentLead.textContent = lead.textContent;
  }

  // The filter applies as soon as it changes.
  const filter = document.querySelector('select[data-autosubmit]');
  if (filter) {
    filter.addEventListener('change', () => filter.form.submit());
    const apply = filter.form.querySelector('.companies-filter__apply');
    if (apply) apply.hidden = true;
  }
})();
