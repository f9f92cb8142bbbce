// The settings page: each section saves in place and shows the server's
// message next to the field it concerns. Without this script every section
// is a plain form that posts and comes back to the page.
(function () {
  'use strict';

  const B = window.Brindlewick;
  if (!B) return;

  // Which field a refusal of the save endpoint is about.
  const FIELD_OF_MESSAGE = [
    [/valid country\.$/, 'country'],
    [/where you want to work/, 'workplace_type'],
    [/type of work/, 'job_type'],
    [/base salary/, 'minimum_base_salary'],
    [/travel/i, 'maximum_travel_percent'],
    [/preference learning/i, 'learning_min_decisions'],
    [/company evaluation/i, 'company_suggestion_threshold'],
    [/parallel AI requests/i, 'max_parallel_requests'],
    [/job boards searched at once/i, 'max_parallel_boards'],
    [/job title/i, 'target_role'],
    [/choose a valid country|at least one country/, 'allowed_country'],
    [/API key|AI provider/, 'ai_api_key'],
  ];

  function messageElement(form, field) {
    const section = form.closest('.settings-section') || form;
    return (
      (field && section.querySelector(`[data-field="${field}"]`)) ||
      section.querySelector('[data-field="section"]') ||
      section.querySelector('.field__message')
    );
  }

  function clearMessages(formOrSection) {
    const section = formOrSection.closest('.settings-section') || formOrSection;
    for (const el of section.querySelectorAll('.field__message, .section-message')) B.showMessage(el, '');
    for (const el of section.querySelectorAll('.field--invalid')) el.classList.remove('field--invalid');
  }

  function showError(form, text) {
    const match = FIELD_OF_MESSAGE.find(([pattern]) => pattern.test(text));
    const el = messageElement(form, match ? match[1] : null);
    B.showMessage(el, text, true);
    const field = el && el.closest('.field');
    if (field) field.classList.add('field--invalid');
  }

  function showSaved(form, text) {
    const section = form.closest('.settings-section') || form;
    const el = section.querySelector('[data-field="section"]') || messageElement(form, null);
    B.showMessage(el, text || 'Saved.', false);
  }

  function updateSetupStatus(complete) {
    const status = document.getElementById('setup-status');
    if (!status || typeof complete !== 'boolean') return;
    status.classList.toggle('alert--success', complete);
    status.classList.toggle('alert--warning', !complete);
    status.replaceChildren();
    if (complete) {
      status.append('Required setup complete. You can ');
      const link = document.createElement('a');
      link.href = '/run';
      link.textContent = 'run a search';
      status.append(link, '.');
    } else {
      status.append(
        'Required setup is not complete yet: add your home location, job titles, work countries and a resume.',
      );
    }
  }

  async function post(url, body) {
    return B.request(url, { method: 'POST', body });
  }

  function fieldsOf(form) {
    const body = new URLSearchParams();
    for (const [name, value] of new FormData(form)) {
      if (name !== 'section') body.append(name, value);
    }
    return body;
  }

  // Unsaved edits. Each form remembers its fields as last saved; a section
  // whose forms differ shows "Unsaved", and leaving the page asks first.
  const savedState = new Map();

  function stateOf(form) {
    const values = [];
    for (const el of form.elements) {
      if (!el.name || el.type === 'hidden' || el.type === 'submit' || el.type === 'button') continue;
      // Choosing a provider alone saves nothing: only its key does.
      if (el.hasAttribute('data-unsaved-ignore')) continue;
      if (el.type === 'checkbox' || el.type === 'radio') values.push([el.name, el.value, el.checked]);
      else if (el.type === 'file') values.push([el.name, el.files.length]);
      else values.push([el.name, el.value]);
    }
    return JSON.stringify(values);
  }

  function sectionOf(element) {
    return element && element.closest ? element.closest('.settings-section') : null;
  }

  function isUnsaved(form) {
    return savedState.has(form) && savedState.get(form) !== stateOf(form);
  }

  function showUnsaved(section) {
    if (!section) return;
    const unsaved = Array.from(section.querySelectorAll('form')).some(isUnsaved);
    section.classList.toggle('settings-section--unsaved', unsaved);
    const badge = section.querySelector('.unsaved-badge');
    if (badge) badge.hidden = !unsaved;
  }

  // The form's fields as they are now count as saved.
  function markSaved(form) {
    if (!form) return;
    savedState.set(form, stateOf(form));
    showUnsaved(sectionOf(form));
  }

  function anyUnsaved() {
    for (const form of savedState.keys()) if (isUnsaved(form)) return true;
    return false;
  }

  function bindUnsaved() {
    for (const section of document.querySelectorAll('.settings-section')) {
      const heading = section.querySelector('h2');
      if (heading && !heading.querySelector('.unsaved-badge')) {
        const badge = document.createElement('span');
        badge.className = 'badge badge--possible unsaved-badge';
        badge.textContent = 'Unsaved';
        badge.hidden = true;
        heading.append(' ', badge);
      }
      for (const form of section.querySelectorAll('form')) savedState.set(form, stateOf(form));
    }
    // The next edit in a section clears its old message.
    const edited = (event) => {
      const section = sectionOf(event.target);
      if (!section) return;
      clearMessages(section);
      showUnsaved(section);
    };
    document.addEventListener('input', edited);
    document.addEventListener('change', edited);
    // Any save clears the "Saved." notes elsewhere; refusals stay while their
    // section still holds the refused edit.
    document.addEventListener(
      'submit',
      (event) => {
        const here = sectionOf(event.target);
        for (const note of document.querySelectorAll('.settings-section .message--ok')) {
          if (sectionOf(note) !== here) B.showMessage(note, '');
        }
      },
      true,
    );
    window.addEventListener('beforeunload', (event) => {
      if (!anyUnsaved()) return;
      event.preventDefault();
      // Older browsers ask only when a value is set.
      event.returnValue = '';
    });
  }

  // Location: the state list applies to the United States only.
  function bindLocation() {
    const country = document.getElementById('country');
    const state = document.getElementById('state');
    const other = document.getElementById('state_other');
    if (!country || !state || !other) return;
    const usOnly = document.querySelector('[data-us-only]');
    const outside = document.querySelector('[data-outside-us]');
    const sync = () => {
      const inUs = country.value === 'United States';
      usOnly.hidden = !inUs;
      outside.hidden = inUs;
    };
    country.addEventListener('change', sync);
    sync();
    const form = country.form;
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      clearMessages(form);
      const body = fieldsOf(form);
      // Only the visible one of the two state fields counts.
      if (country.value === 'United States') body.set('state_other', '');
      else body.set('state', '');
      const result = await post(form.action, body);
      if (!result.ok) return showError(form, result.error);
      markSaved(form);
      showSaved(form, 'Location saved.');
      updateSetupStatus(result.data.required_setup_complete);
      refreshHomeMarker(country.value, result.data.allowed_countries);
    });
  }

  // The plain sections: work, salary, travel, learning.
  function bindPlainSections() {
    for (const form of document.querySelectorAll('form.settings-form[data-section]')) {
      const section = form.dataset.section;
      if (section === 'location' || section === 'work-countries') continue;
      form.addEventListener('submit', async (event) => {
        event.preventDefault();
        clearMessages(form);
        const result = await post(form.action, fieldsOf(form));
        if (!result.ok) return showError(form, result.error);
        markSaved(form);
        showSaved(form, 'Saved.');
        updateSetupStatus(result.data.required_setup_complete);
      });
    }
  }

  // Job titles: the list is kept here and re-drawn after every change.
  function bindTitles() {
    const form = document.getElementById('add-title-form');
    const list = document.getElementById('target-role-list');
    const input = document.getElementById('new-title-input');
    if (!form || !list || !input) return;
    const empty = document.getElementById('target-role-empty');
    const message = form.querySelector('[data-field="target_role"]');
    let titles = Array.from(list.querySelectorAll('.title-list__text')).map((el) => el.textContent);

    function render() {
      list.replaceChildren();
      titles.forEach((title, index) => {
        const item = document.createElement('li');
        item.className = 'title-list__item';
        const text = document.createElement('span');
        text.className = 'title-list__text';
        text.textContent = title;
        const remove = document.createElement('button');
        remove.type = 'button';
        remove.className = 'button--link';
        remove.textContent = 'Remove';
        remove.setAttribute('aria-label', `Remove ${title}`);
        remove.addEventListener('click', () => removeTitle(index));
        item.append(text, remove);
        list.append(item);
      });
      if (empty) empty.hidden = titles.length > 0;
      for (const hidden of form.querySelectorAll('input[type="hidden"][name="target_role"]')) hidden.remove();
    }

    async function removeTitle(index) {
      B.showMessage(message, '');
      const result = await post('/settings/target-role/delete', new URLSearchParams({ index: String(index) }));
      if (!result.ok) return B.showMessage(message, result.error, true);
      titles.splice(index, 1);
      render();
      B.showMessage(message, `Removed "${result.data.removed_role}".`, false);
      input.focus();
    }

    // Also reached by form.requestSubmit() from the title suggestions.
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      const title = input.value.trim();
      B.showMessage(message, '');
      if (!title) return B.showMessage(message, 'Please type a job title first.', true);
      const body = new URLSearchParams();
      for (const existing of titles) body.append('target_role', existing);
      body.append('target_role', title);
      const result = await post(form.action, body);
      if (!result.ok) return B.showMessage(message, result.error, true);
      titles.push(title);
      render();
      input.value = '';
      markSaved(form);
      B.showMessage(message, `Added "${title}".`, false);
      updateSetupStatus(result.data.required_setup_complete);
      form.dispatchEvent(new CustomEvent('brindlewick:titles-changed', { detail: { titles: titles.slice() } }));
    });
    render();
  }

  // Work countries: ticked chips plus the one being added, saved as a list.
  let refreshHomeMarker = () => {};
  function bindCountries() {
    const form = document.getElementById('work-countries-form');
    if (!form) return;
    const list = document.getElementById('allowed-country-list');
    const add = document.getElementById('add-country');
    const empty = document.getElementById('allowed-country-empty');
    const message = form.querySelector('[data-field="allowed_country"]');
    let home = (document.getElementById('country') || {}).value || '';

    function render(countries) {
      list.replaceChildren();
      countries.forEach((name, index) => {
        const item = document.createElement('li');
        item.className = 'chip';
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.id = `allowed-country-${index}`;
        box.name = 'allowed_country';
        box.value = name;
        box.checked = true;
        const label = document.createElement('label');
        label.htmlFor = box.id;
        label.textContent = name;
        if (name === home) {
          const note = document.createElement('span');
          note.className = 'muted';
          note.textContent = ' (home)';
          label.append(note);
        }
        item.append(box, label);
        list.append(item);
      });
      if (empty) empty.hidden = countries.length > 0;
      for (const option of add.options) option.hidden = option.value !== '' && countries.includes(option.value);
      add.value = '';
    }
    // A new home country; the stored list when the server added it as the
    // first work country.
    refreshHomeMarker = (country, stored) => {
      home = country;
      const shown = Array.from(list.querySelectorAll('input[name="allowed_country"]'));
      const clean = !isUnsaved(form);
      if (Array.isArray(stored) && shown.length === 0) {
        render(stored);
      } else {
        const ticked = new Map(shown.map((box) => [box.value, box.checked]));
        render(shown.map((box) => box.value));
        for (const box of list.querySelectorAll('input[name="allowed_country"]')) box.checked = ticked.get(box.value);
      }
      if (clean) markSaved(form);
      else showUnsaved(sectionOf(form));
    };

    // A refusal is about the list as it was; changing it clears the message.
    form.addEventListener('change', () => B.showMessage(message, ''));

    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      B.showMessage(message, '');
      const body = new URLSearchParams();
      for (const box of list.querySelectorAll('input[name="allowed_country"]')) {
        if (box.checked) body.append('allowed_country', box.value);
      }
      if (add.value) body.append('allowed_country', add.value);
      const result = await post('/settings/work-countries/save', body);
      if (!result.ok) return B.showMessage(message, result.error, true);
      render(result.data.allowed_countries);
      markSaved(form);
      B.showMessage(message, 'Countries saved.', false);
      refreshSetupFromServer();
    });
  }

  // Saves that do not report the setup status: ask with an empty save.
  async function refreshSetupFromServer() {
    const result = await post('/settings/save', new URLSearchParams());
    if (result.ok) updateSetupStatus(result.data.required_setup_complete);
  }

  function bindResume() {
    const form = document.getElementById('resume-form');
    const remove = document.getElementById('resume-delete-form');
    if (!form || !remove) return;
    const message = document.getElementById('resume-message');
    const current = document.getElementById('resume-current');

    function showCurrent(name) {
      current.replaceChildren();
      if (name) {
        const strong = document.createElement('strong');
        strong.id = 'resume-filename';
        strong.textContent = name;
        current.append('Current resume: ', strong);
      } else {
        current.append('No resume uploaded yet.');
      }
      remove.hidden = !name;
    }

    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      B.showMessage(message, '');
      const file = form.querySelector('input[type="file"]');
      if (!file.files.length) return B.showMessage(message, 'Please select a resume file.', true);
      B.showMessage(message, 'Uploading…', false);
      const result = await B.submitForm(form);
      if (!result.ok) return B.showMessage(message, result.error, true);
      showCurrent(result.data.resume_filename || file.files[0].name);
      file.value = '';
      markSaved(form);
      B.showMessage(message, 'Your resume was saved.', false);
      updateSetupStatus(result.data.required_setup_complete);
    });

    remove.addEventListener('submit', async (event) => {
      event.preventDefault();
      const result = await post(remove.action, new URLSearchParams());
      if (!result.ok) return B.showMessage(message, result.error, true);
      showCurrent('');
      B.showMessage(message, 'Your resume was removed.', false);
      refreshSetupFromServer();
    });
  }

  function bindAi() {
    const form = document.getElementById('ai-form');
    if (!form) return;
    const provider = document.getElementById('ai_provider');
    const key = document.getElementById('ai_api_key');
    const message = form.querySelector('[data-field="ai_api_key"]');

    function showStatus(id, configured) {
      const status = document.querySelector(`[data-provider-status="${id}"]`);
      if (status) status.textContent = configured ? 'Key stored' : 'No key';
      const item = document.querySelector(`.provider-list__item[data-provider="${id}"]`);
      const removeForm = item && item.querySelector('.ai-delete-form');
      if (removeForm) removeForm.hidden = !configured;
    }

    function markActive(id) {
      for (const item of document.querySelectorAll('.provider-list__item')) {
        const badge = item.querySelector('.badge');
        if (item.dataset.provider === id && !badge) {
          const added = document.createElement('span');
          added.className = 'badge badge--good';
          added.textContent = 'In use';
          item.firstElementChild.append(' ', added);
        } else if (item.dataset.provider !== id && badge) {
          badge.remove();
        }
      }
    }

    provider.addEventListener('change', async () => {
      const result = await B.request(`/settings/ai/status/${encodeURIComponent(provider.value)}`);
      if (result.ok) showStatus(provider.value, result.data.configured);
    });

    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      B.showMessage(message, '');
      const body = new URLSearchParams({ ai_provider: provider.value, ai_api_key: key.value });
      const result = await post(form.action, body);
      // The key never stays in the page, saved or not.
      key.value = '';
      showUnsaved(sectionOf(form));
      if (!result.ok) return B.showMessage(message, result.error, true);
      showStatus(result.data.provider, true);
      markActive(result.data.provider);
      B.showMessage(message, 'Your key was saved.', false);
    });

    for (const removeForm of document.querySelectorAll('.ai-delete-form')) {
      removeForm.addEventListener('submit', async (event) => {
        event.preventDefault();
        const result = await post(removeForm.action, new URLSearchParams());
        if (!result.ok) return B.showMessage(message, result.error, true);
        showStatus(result.data.provider, false);
        B.showMessage(message, 'The key was removed.', false);
      });
    }
  }

  bindCountries();
  bindLocation();
  bindPlainSections();
  bindTitles();
  bindResume();
  bindAi();
  // Last, so the saved state is taken of the page as the others drew it.
  bindUnsaved();
})();
