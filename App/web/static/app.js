// Shared helpers for every page. Pages work without scripts; these only turn
// plain form posts into in-page requests where that helps.
(function () {
  'use strict';

  const FALLBACK_REFUSAL = 'Something went wrong. Please try again.';

  // Every in-page request goes through here: it marks itself as in-page
  // (X-Brindlewick-Ajax: 1), sends the form's fields, and resolves to
  // {ok, status, data, error} where data is the parsed JSON answer (or null)
  // and error the server's own sentence on a refusal. A redirect is the
  // server's answer after success and is not followed: its page would be
  // rendered only to be thrown away.
  async function request(url, options) {
    const opts = options || {};
    const headers = Object.assign({ 'X-Brindlewick-Ajax': '1', Accept: 'application/json' }, opts.headers || {});
    const init = { method: opts.method || 'GET', headers, credentials: 'same-origin', redirect: 'manual' };
    if (opts.body !== undefined) init.body = opts.body;
    let response;
    try {
      response = await fetch(url, init);
    } catch (error) {
      return { ok: false, status: 0, data: null, error: 'The program could not be reached. Is it still running?' };
    }
    if (response.type === 'opaqueredirect') return { ok: true, status: response.status, data: null, error: null };
    const type = (response.headers.get('Content-Type') || '').toLowerCase();
    let data = null;
    let text = '';
    try {
      if (type.startsWith('application/json')) data = await response.json();
      else if (type.startsWith('text/plain')) text = (await response.text()).trim();
    } catch (error) {
      data = null;
    }
    const ok = response.ok && !(data && data.ok === false);
    if (ok) return { ok, status: response.status, data, error: null };
    const sentence = data && typeof data.error === 'string' ? data.error : text;
    return { ok, status: response.status, data, error: sentence || FALLBACK_REFUSAL };
  }

  // Posts a form's own fields to its action.
  function submitForm(form, extra) {
    const body = new FormData(form);
    if (extra) for (const [name, value] of Object.entries(extra)) body.append(name, value);
    const hasFile = Array.from(form.elements).some((el) => el.type === 'file');
    return request(form.action, { method: 'POST', body: hasFile ? body : new URLSearchParams(body) });
  }

  // Shows a server message in a live region next to the field it concerns.
  function showMessage(element, text, isError) {
    if (!element) return;
    element.textContent = text || '';
    element.classList.toggle('message--error', Boolean(isError));
    element.classList.toggle('message--ok', Boolean(text) && !isError);
  }

  // Keyboard shortcuts never fire while the user types or holds a modifier.
  function isTyping(event) {
    const target = event.target;
    if (event.ctrlKey || event.metaKey || event.altKey) return true;
    if (!target || !target.tagName) return false;
    const tag = target.tagName.toUpperCase();
    return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
  }

  // The phone menu: a real button that says whether the navigation is open.
  function setUpMenu() {
    const toggle = document.querySelector('.nav-toggle');
    const nav = toggle && document.getElementById(toggle.getAttribute('aria-controls'));
    if (!nav) return;
    toggle.hidden = false;
    const open = (expanded) => toggle.setAttribute('aria-expanded', expanded ? 'true' : 'false');
    toggle.addEventListener('click', () => open(toggle.getAttribute('aria-expanded') !== 'true'));
    document.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape' || toggle.getAttribute('aria-expanded') !== 'true') return;
      open(false);
      toggle.focus();
    });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', setUpMenu);
  else setUpMenu();

  window.Brindlewick = { request, submitForm, showMessage, isTyping };
})();
