// Companies page: the forms post in-page and show the server's answer next to
// them; without this script they post as plain forms and the page comes back
// with the outcome. One edit form in a dialog serves every row: the row's
// data attributes fill it in.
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

  // The confirmation of an add or edit was asked for through the address;
  // it is not repeated on a later reload.
  const shown = new URL(window.location.href);
  if (shown.searchParams.has('added') || shown.searchParams.has('saved')) {
    window.history.replaceState(null, '', '/companies' + shown.hash);
  }

  // Adding and editing show the page again at the company's row, with a
  // confirmation naming it; order, counts and paging come from the server.
  function bindForms(root) {
    for (const form of root.querySelectorAll('form[data-company-form]')) {
      form.addEventListener('submit', (event) => {
        event.preventDefault();
        send(form, () => {
          if (form.hasAttribute('data-company-add')) {
            const name = form.elements.namedItem('name').value;
            window.location.assign('/companies?added=' + encodeURIComponent(name));
            return;
          }
          const id = form.dataset.companyId || (form.action.match(/\/companies\/([^/]+)\/update$/) || [])[1];
          window.location.assign('/companies?saved=' + encodeURIComponent(id || '') + '#company-' + (id || ''));
        });
      });
    }
    // Excluding and including reload the list where it is.
    for (const form of root.querySelectorAll('form[data-company-action]')) {
      form.addEventListener('submit', (event) => {
        event.preventDefault();
        send(form, () => window.location.reload());
      });
    }
    for (const link of root.querySelectorAll('a[data-company-edit]')) {
      link.addEventListener('click', (event) => {
        const row = link.closest('tr.company-row');
        if (!row || !dialog || typeof dialog.showModal !== 'function') return;
        event.preventDefault();
        openEditor(row, link);
      });
    }
  }

  const dialog = document.getElementById('edit-company');
  const dialogForm = dialog ? dialog.querySelector('form[data-company-dialog]') : null;
  let returnFocus = null;

  // A stored value outside the choices is offered as it is, so saving other
  // fields never silently swaps it for the first choice.
  function choose(select, value) {
    for (const option of Array.from(select.options)) {
      if (option.dataset.stored) option.remove();
    }
    const known = Array.from(select.options).some((option) => option.value === value);
    if (value && !known) {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = value;
      option.dataset.stored = '1';
      select.insertBefore(option, select.options[1] || null);
    }
    select.value = value;
  }

  // The dialog's fields are the add form's, under their own ids.
  function buildEditor() {
    const add = document.querySelector('form[data-company-add]');
    const place = dialogForm.querySelector('.company-form__fields');
    if (!add || !place || place.children.length) return;
    for (const field of add.querySelectorAll('.field')) {
      const copy = field.cloneNode(true);
      for (const el of copy.querySelectorAll('[id], [for], [aria-describedby]')) {
        for (const name of ['id', 'for', 'aria-describedby']) {
          const value = el.getAttribute(name);
          if (value && value.startsWith('add-')) el.setAttribute(name, 'edit-' + value.slice(4));
        }
      }
      place.appendChild(copy);
    }
  }

  // The row shows every value but the job board's key, which it carries;
  // a linked address is its link's target.
  function rowValues(row) {
    const text = (selector) => {
      const el = row.querySelector(selector);
      return el ? el.textContent.trim() : '';
    };
    const address = (selector) => {
      const el = row.querySelector(selector);
      if (!el) return '';
      return el.tagName === 'A' ? el.getAttribute('href') : el.textContent.trim();
    };
    const kind = row.querySelector('.company-kind');
    const industry = kind && kind.firstChild && kind.firstChild.nodeType === Node.TEXT_NODE ? kind.firstChild : null;
    return {
      id: row.id.replace(/^company-/, ''),
      name: text('.company-name strong'),
      website: address('.company-name .company-link'),
      industry: industry ? industry.textContent.trim() : '',
      type: text('.company-kind .muted'),
      boardType: row.dataset.boardType || '',
      boardUrl: address('.company-board .company-link'),
    };
  }

  function openEditor(row, opener) {
    buildEditor();
    const data = rowValues(row);
    const fields = dialogForm.elements;
    dialogForm.action = '/companies/' + encodeURIComponent(data.id) + '/update';
    dialogForm.dataset.companyId = data.id;
    fields.namedItem('name').value = data.name;
    fields.namedItem('website').value = data.website;
    fields.namedItem('board_url').value = data.boardUrl;
    choose(fields.namedItem('industry_category'), data.industry);
    choose(fields.namedItem('type'), data.type);
    choose(fields.namedItem('board_type'), data.boardType);
    dialog.querySelector('#edit-company-heading').textContent = 'Edit ' + (data.name || 'company');
    bw.showMessage(messageFor(dialogForm), '', false);
    returnFocus = opener;
    dialog.showModal();
    fields.namedItem('name').focus();
  }

  if (dialog && dialogForm) {
    dialog.querySelector('[data-dialog-cancel]').addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => {
      if (returnFocus) returnFocus.focus();
      returnFocus = null;
    });
  }

  bindForms(document);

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

  function reasonCell(entry) {
    const td = cell(entry.error);
    if (entry.detail) {
      const detail = document.createElement('span');
      detail.className = 'refused-detail';
      detail.textContent = String(entry.detail);
      td.appendChild(detail);
    }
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
      table.className = 'table refused-table';
      const caption = document.createElement('caption');
      caption.textContent = 'Refused rows';
      const head = document.createElement('thead');
      head.innerHTML = '<tr><th scope="col">Line</th><th scope="col">Name</th><th scope="col">Reason</th></tr>';
      const body = document.createElement('tbody');
      for (const entry of refused) {
        const tr = document.createElement('tr');
        tr.append(cell(entry.row), cell(entry.name), reasonCell(entry));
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
      bindForms(fresh);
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
