// The dashboard's enhancements: row selection for j/k/Enter, the triage list
// handed to the job pages, and the chart of on-hold reasons.
(function () {
  'use strict';
  const B = window.Brindlewick;
  const TRIAGE_KEY = 'brindlewick.triage';

  const rows = Array.from(document.querySelectorAll('#job-table .job-row'));
  let selected = -1;

  function rememberList() {
    try {
      const ids = rows.map((row) => row.dataset.jobId);
      sessionStorage.setItem(TRIAGE_KEY, JSON.stringify({ ids }));
    } catch (error) {
      // Without storage the job page simply goes back to the dashboard.
    }
  }

  function select(index) {
    if (!rows.length) return;
    selected = Math.max(0, Math.min(rows.length - 1, index));
    rows.forEach((row, i) => row.classList.toggle('job-row--selected', i === selected));
    const link = rows[selected].querySelector('.job-link');
    if (link) link.focus({ preventScroll: true });
    rows[selected].scrollIntoView({ block: 'nearest' });
  }

  rows.forEach((row, i) => {
    const link = row.querySelector('.job-link');
    if (link) link.addEventListener('focus', () => { selected = i; });
  });

  rememberList();
  if (window.BrindlewickKeys) {
    window.BrindlewickKeys.onKey('j', () => select(selected + 1));
    window.BrindlewickKeys.onKey('k', () => select(selected < 0 ? 0 : selected - 1));
    window.BrindlewickKeys.onKey('Enter', (event) => {
      // Buttons and links keep their own Enter.
      if (event.target.closest && event.target.closest('a, button, summary')) return false;
      if (selected < 0 || !rows[selected]) return false;
      window.location.href = rows[selected].dataset.href;
      return true;
    });
  }

  // On-hold reasons: one bar per category, drawn as SVG from the JSON.
  const chartSection = document.querySelector('.on-hold[data-summary-url]');
  const chart = document.getElementById('on-hold-chart');
  if (!chartSection || !chart) return;
  const SVG = 'http://www.w3.org/2000/svg';

  function svg(name, attrs) {
    const el = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attrs || {})) el.setAttribute(key, String(value));
    return el;
  }

  function draw(summary) {
    chart.textContent = '';
    const categories = Array.isArray(summary.categories) ? summary.categories : [];
    if (!summary.total_jobs || !categories.length) {
      const p = document.createElement('p');
      p.className = 'muted';
      p.textContent = 'No job is on hold.';
      chart.appendChild(p);
      return;
    }
    const rowHeight = 30;
    const labelWidth = 150;
    const width = 640;
    const barSpace = width - labelWidth - 110;
    const max = Math.max(...categories.map((c) => c.count));
    const figure = svg('svg', {
      viewBox: `0 0 ${width} ${categories.length * rowHeight + 4}`,
      role: 'img',
      class: 'on-hold__svg',
      'aria-labelledby': 'on-hold-title on-hold-desc',
    });
    const desc = svg('desc', { id: 'on-hold-desc' });
    desc.textContent = categories.map((c) => `${c.category}: ${c.count} (${c.percentage}%)`).join('; ');
    figure.appendChild(desc);
    categories.forEach((c, i) => {
      const y = i * rowHeight + 4;
      const label = svg('text', { x: labelWidth - 8, y: y + 17, 'text-anchor': 'end', class: 'on-hold__label' });
      label.textContent = c.category;
      const bar = svg('rect', { x: labelWidth, y: y + 4, height: 18, rx: 4, class: 'on-hold__bar',
        width: Math.max(2, Math.round((c.count / max) * barSpace)) });
      const title = svg('title');
      title.textContent = (c.subreasons || []).map((s) => `${s.reason}: ${s.count}`).join('\n');
      bar.appendChild(title);
      const value = svg('text', { x: labelWidth + Math.round((c.count / max) * barSpace) + 8, y: y + 17,
        class: 'on-hold__value' });
      value.textContent = `${c.count} · ${c.percentage}%`;
      figure.append(label, bar, value);
    });
    chart.appendChild(figure);
    const details = document.createElement('ul');
    details.className = 'on-hold__details';
    categories.forEach((c) => {
      const li = document.createElement('li');
      const strong = document.createElement('strong');
      strong.textContent = c.category;
      li.appendChild(strong);
      li.append(': ' + (c.subreasons || []).map((s) => `${s.reason} (${s.count})`).join(', '));
      details.appendChild(li);
    });
    chart.appendChild(details);
  }

  B.request(chartSection.dataset.summaryUrl).then((result) => {
    if (result.ok && result.data) draw(result.data);
    else {
      chart.textContent = '';
      const p = document.createElement('p');
      p.className = 'message message--error';
      p.textContent = result.error || 'The reasons could not be loaded.';
      chart.appendChild(p);
    }
  });
})();
