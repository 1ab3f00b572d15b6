// The active alarms (pushed on the live socket) with their acknowledgement,
// and the alarm history of the log by time range, a page at a time.
import * as api from './api.js';
import * as live from './live.js';
import { t, language } from './i18n.js';
import { ask, tags } from './app.js';

export function formatTime(ms) {
  if (!(ms > 0)) return ''; // -1: not yet
  return new Date(ms).toLocaleString(language() === 'tr' ? 'tr-TR' : 'en-GB');
}

function cell(row, text) {
  const td = document.createElement('td');
  td.textContent = text ?? '';
  row.append(td);
  return td;
}

function headerRow(table, keys) {
  const tr = table.createTHead().insertRow();
  for (const k of keys) {
    const th = document.createElement('th');
    th.scope = 'col';
    th.textContent = t(k);
    tr.append(th);
  }
}

const acked = (a) => a.actType === 2 || a.acktime > 0;

function stateText(a) {
  if (acked(a)) return t('stateAcked');
  if (a.recovtime > 0) return t('stateRecovered');
  return t('stateActive');
}

export async function showAlarms(view) {
  const h = document.createElement('h1');
  h.textContent = t('alarms');
  const status = document.createElement('p');
  status.setAttribute('role', 'status');
  const table = document.createElement('table');
  table.className = 'alarms';
  headerRow(table, ['class', 'name', 'tag', 'value', 'triggered', 'acknowledged', 'state', '']);
  const body = table.createTBody();
  view.append(h, status, table);
  const [definitions, tagMap] = await Promise.all([api.get('/api/alarms'), tags()]);
  const byId = new Map(definitions.registered.map((d) => [d.alarm_id, d]));

  async function acknowledge(a, button) {
    const def = byId.get(a.alarmId) || {};
    const text = await ask(t('ackText', def.alarm_name || a.alarmId), '', t('acknowledge'));
    if (text === null) return;
    button.disabled = true;
    try {
      await api.post('/api/alarms/ack', { id: a.alarmId, text });
      status.textContent = '';
    } catch (e) {
      status.textContent = t('error', e.message);
      button.disabled = false;
    }
  }

  function draw(active) {
    body.textContent = '';
    const rows = [...active].sort((x, y) => y.trigertime - x.trigertime);
    if (!rows.length) {
      const c = cell(body.insertRow(), t('noAlarms'));
      c.colSpan = 8;
    }
    for (const a of rows) {
      const def = byId.get(a.alarmId) || {};
      const tag = tagMap.get(def.tag_id);
      const row = body.insertRow();
      row.dataset.alarmId = String(a.alarmId);
      row.className = acked(a) ? 'acked' : 'unacked';
      cell(row, def.alarm_class);
      cell(row, def.alarm_name || String(a.alarmId));
      cell(row, tag ? tag.name : def.tag_id);
      cell(row, a.dataVal === null || a.dataVal === undefined ? '' : formatNumber(a.dataVal));
      cell(row, formatTime(a.trigertime));
      cell(row, formatTime(a.acktime));
      cell(row, stateText(a)).className = 'state';
      const c = cell(row, '');
      if (!acked(a) && def.ackrequired !== false) {
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = t('acknowledge');
        b.addEventListener('click', () => acknowledge(a, b));
        c.append(b);
      }
    }
  }
  return live.watchAlarms(draw);
}

export function formatNumber(v) {
  if (typeof v === 'number' && !Number.isInteger(v)) return v.toFixed(3);
  return String(v);
}

function toLocalInput(ms) {
  const d = new Date(ms - new Date(ms).getTimezoneOffset() * 60000);
  return d.toISOString().slice(0, 16);
}

const PageRows = 50;

export async function showHistory(view, params) {
  const h = document.createElement('h1');
  h.textContent = t('history');
  const form = document.createElement('form');
  form.className = 'range';
  const now = Date.now();
  const from = Number(params.get('from')) || now - 86400000;
  const to = Number(params.get('to')) || now;
  form.innerHTML = '<label><span></span> <input type="datetime-local" name="from"></label> '
    + '<label><span></span> <input type="datetime-local" name="to"></label> <button type="submit"></button>';
  const spans = form.querySelectorAll('span');
  spans[0].textContent = t('from');
  spans[1].textContent = t('to');
  form.querySelector('button').textContent = t('show');
  form.elements.from.value = toLocalInput(from);
  form.elements.to.value = toLocalInput(to);
  const table = document.createElement('table');
  table.className = 'history';
  const pager = document.createElement('div');
  pager.className = 'pager';
  view.append(h, form, table, pager);
  const definitions = await api.get('/api/alarms');
  let rows = [];
  let columns = [];
  let page = 0;

  function draw() {
    table.textContent = '';
    const tr = table.createTHead().insertRow();
    for (const c of columns) {
      const th = document.createElement('th');
      th.textContent = c;
      tr.append(th);
    }
    const body = table.createTBody();
    for (const r of rows.slice(page * PageRows, (page + 1) * PageRows)) {
      const row = body.insertRow();
      // A time not reached yet (acknowledge, recovery) is -1.
      r.forEach((v, i) => cell(row, /time$/.test(columns[i]) && v === '-1' ? '' : v));
    }
    pager.textContent = '';
    const pages = Math.max(1, Math.ceil(rows.length / PageRows));
    const prev = document.createElement('button');
    prev.type = 'button';
    prev.textContent = t('previous');
    prev.disabled = page === 0;
    prev.addEventListener('click', () => { page -= 1; draw(); });
    const label = document.createElement('span');
    label.textContent = t('pageN', `${page + 1}/${pages}`);
    const next = document.createElement('button');
    next.type = 'button';
    next.textContent = t('next');
    next.disabled = page + 1 >= pages;
    next.addEventListener('click', () => { page += 1; draw(); });
    pager.append(prev, label, next);
  }

  async function load() {
    const f = new Date(form.elements.from.value).getTime();
    // The inputs hold minutes: "to" takes the whole of its minute.
    const tt = new Date(form.elements.to.value).getTime() + 59999;
    const ids = definitions.registered.map((d) => d.alarm_id).join(',');
    if (!ids) { rows = []; columns = []; draw(); return; }
    const answer = await api.get(`/api/report?content=alarms&ids=${ids}&from=${f}&to=${tt}`);
    columns = answer.columns;
    rows = answer.rows.slice().reverse(); // newest first
    page = 0;
    draw();
  }
  form.addEventListener('submit', (e) => { e.preventDefault(); load(); });
  await load();
  return () => {};
}
