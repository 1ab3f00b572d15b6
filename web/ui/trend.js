// The trend view: readable tags chosen, a range (last 1 h, 8 h, 1 d or
// from–to), zoom and pan, the live values appended while it follows them,
// the sampled reader for long ranges, and the report of the range as CSV.
import * as api from './api.js';
import * as live from './live.js';
import { t } from './i18n.js';
import { tags } from './app.js';
import { formatNumber, formatTime } from './alarms.js';

const NS = 'http://www.w3.org/2000/svg';
const Colours = ['#d62728', '#1f77b4', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#e377c2', '#17becf'];
const Hour = 3600e3;
// Longer ranges than this are read sampled.
const SampledFrom = 2 * Hour;

function svgEl(name, attrs, parent) {
  const e = document.createElementNS(NS, name);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (parent) parent.append(e);
  return e;
}

function button(text, action) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.addEventListener('click', action);
  return b;
}

function toLocalInput(ms) {
  return new Date(ms - new Date(ms).getTimezoneOffset() * 60000).toISOString().slice(0, 16);
}

export async function showTrend(view, params) {
  const tagMap = await tags();
  let ids = (params.get('ids') || '').split(',').map(Number).filter((id) => tagMap.has(id));
  let span = Number(params.get('span')) || Hour;
  let to = Number(params.get('to')) || Date.now();
  let follow = !params.get('to');
  let series = new Map(); // id -> [[time, value]]
  let loading = 0;

  const h = document.createElement('h1');
  h.textContent = t('trend');
  const bar = document.createElement('div');
  bar.className = 'trend-bar';
  const ranges = [['last1h', Hour], ['last8h', 8 * Hour], ['last1d', 24 * Hour]];
  for (const [key, ms] of ranges) bar.append(button(t(key), () => { span = ms; to = Date.now(); follow = true; load(); }));
  const form = document.createElement('form');
  form.className = 'range';
  form.innerHTML = '<label><span></span> <input type="datetime-local" name="from"></label> '
    + '<label><span></span> <input type="datetime-local" name="to"></label> <button type="submit"></button>';
  form.querySelectorAll('span')[0].textContent = t('from');
  form.querySelectorAll('span')[1].textContent = t('to');
  form.querySelector('button').textContent = t('show');
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const f = new Date(form.elements.from.value).getTime();
    const tt = new Date(form.elements.to.value).getTime();
    if (!(tt > f)) return;
    span = tt - f; to = tt; follow = false; load();
  });
  const tools = document.createElement('div');
  tools.className = 'trend-bar';
  tools.append(
    button(t('zoomIn'), () => zoom(0.5)), button(t('zoomOut'), () => zoom(2)),
    button(t('panLeft'), () => pan(-0.25)), button(t('panRight'), () => pan(0.25)));
  const followLabel = document.createElement('label');
  const followBox = document.createElement('input');
  followBox.type = 'checkbox';
  followBox.addEventListener('change', () => { follow = followBox.checked; if (follow) { to = Date.now(); load(); } });
  followLabel.append(followBox, ' ' + t('follow'));
  const csv = document.createElement('a');
  csv.className = 'button';
  csv.textContent = t('csv');
  csv.setAttribute('download', 'trend.csv');
  const count = document.createElement('span');
  count.className = 'points';
  tools.append(followLabel, csv, count);

  const chooser = document.createElement('fieldset');
  chooser.className = 'tag-chooser';
  const legend = document.createElement('legend');
  legend.textContent = t('tags');
  chooser.append(legend);
  for (const tag of [...tagMap.values()].sort((a, b) => a.id - b.id)) {
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = String(tag.id);
    box.checked = ids.includes(tag.id);
    box.addEventListener('change', () => {
      ids = [...chooser.querySelectorAll('input:checked')].map((b) => Number(b.value));
      load();
    });
    label.append(box, ' ' + tag.name);
    chooser.append(label);
  }

  const W = 1000, H = 420, M = { l: 60, r: 10, t: 10, b: 30 };
  const svg = svgEl('svg', { viewBox: `0 0 ${W} ${H}`, class: 'trend', 'data-points': '0', role: 'img', 'aria-label': t('trend') });
  svg.setAttribute('tabindex', '0');
  const layout = document.createElement('div');
  layout.className = 'trend-layout';
  const main = document.createElement('div');
  main.className = 'trend-main';
  main.append(bar, form, tools, svg);
  layout.append(chooser, main);
  view.append(h, layout);

  let stopLive = () => {};
  function zoom(factor) {
    const mid = to - span / 2;
    span = Math.max(60e3, span * factor);
    to = follow ? Date.now() : mid + span / 2;
    load();
  }
  function pan(part) {
    to += span * part;
    follow = to >= Date.now();
    if (follow) to = Date.now();
    load();
  }
  svg.addEventListener('wheel', (e) => { e.preventDefault(); zoom(e.deltaY < 0 ? 0.8 : 1.25); }, { passive: false });
  svg.addEventListener('keydown', (e) => {
    const keys = { '+': () => zoom(0.5), '-': () => zoom(2), ArrowLeft: () => pan(-0.25), ArrowRight: () => pan(0.25) };
    if (keys[e.key]) { e.preventDefault(); keys[e.key](); }
  });

  function draw() {
    svg.textContent = '';
    const from = to - span;
    const area = { x: M.l, y: M.t, w: W - M.l - M.r, h: H - M.t - M.b };
    svgEl('rect', { x: area.x, y: area.y, width: area.w, height: area.h, class: 'plot' }, svg);
    let low = Infinity, high = -Infinity, n = 0;
    for (const values of series.values()) {
      for (const [tm, v] of values) if (tm >= from && tm <= to && v !== null) { low = Math.min(low, v); high = Math.max(high, v); }
    }
    if (!(high > low)) { low = Number.isFinite(low) ? low - 1 : 0; high = low + 2; }
    const pad = (high - low) * 0.05;
    low -= pad; high += pad;
    for (let i = 0; i <= 4; i++) {
      const y = area.y + area.h * i / 4;
      svgEl('line', { x1: area.x, x2: area.x + area.w, y1: y, y2: y, class: 'grid' }, svg);
      svgEl('text', { x: area.x - 4, y: y + 4, 'text-anchor': 'end', class: 'axis' }, svg).textContent = formatNumber(high - (high - low) * i / 4);
      const tm = from + span * i / 4;
      svgEl('text', { x: area.x + area.w * i / 4, y: H - 8, 'text-anchor': i === 0 ? 'start' : i === 4 ? 'end' : 'middle', class: 'axis' }, svg)
        .textContent = span < 86400e3 && i > 0 && i < 4 ? formatTime(tm).split(' ').pop() : formatTime(tm);
    }
    let k = 0;
    for (const id of ids) {
      const values = series.get(id) || [];
      const pts = [];
      for (const [tm, v] of values) {
        if (tm < from || tm > to || v === null) continue;
        pts.push(`${(area.x + area.w * (tm - from) / span).toFixed(1)},${(area.y + area.h * (1 - (v - low) / (high - low))).toFixed(1)}`);
      }
      n += pts.length;
      const line = svgEl('polyline', { points: pts.join(' '), fill: 'none', stroke: Colours[k % Colours.length], 'stroke-width': 1.5, 'data-tag-series': id }, svg);
      const tag = tagMap.get(id);
      svgEl('title', {}, line).textContent = tag ? tag.name : String(id);
      const lx = area.x + 8 + k * 160;
      svgEl('rect', { x: lx, y: area.y + 6, width: 12, height: 4, fill: Colours[k % Colours.length] }, svg);
      svgEl('text', { x: lx + 16, y: area.y + 12, class: 'legend' }, svg).textContent = tag ? tag.name : String(id);
      k++;
    }
    svg.setAttribute('data-points', String(n));
    count.textContent = t('points', n);
  }

  async function load() {
    if (follow) to = Date.now();
    followBox.checked = follow;
    const from = to - span;
    form.elements.from.value = toLocalInput(from);
    form.elements.to.value = toLocalInput(to);
    const query = `ids=${ids.join(',')}&span=${Math.round(span)}` + (follow ? '' : `&to=${Math.round(to)}`);
    history.replaceState(null, '', '#/trend?' + query);
    csv.href = ids.length ? `/api/report?ids=${ids.join(',')}&from=${Math.round(from)}&to=${Math.round(to)}&format=csv` : '#';
    stopLive();
    stopLive = () => {};
    if (!ids.length) { series = new Map(); draw(); count.textContent = t('chooseTags'); return; }
    const mine = ++loading;
    const answer = await api.get(`/api/trend?ids=${ids.join(',')}&from=${Math.round(from)}&to=${Math.round(to)}`
      + (span > SampledFrom ? '&sampled=1' : ''));
    if (mine !== loading) return;
    series = new Map(answer.tags.map((s) => [s.id, s.values]));
    draw();
    if (follow) {
      let queued = false;
      stopLive = live.watchMany(ids.map((id) => [id, (e) => {
        if (!e.valid || typeof e.value !== 'number') return;
        const values = series.get(id) || [];
        const tm = e.time || Date.now();
        if (!values.length || tm > values[values.length - 1][0]) values.push([tm, e.value]);
        series.set(id, values);
        if (!queued) {
          queued = true;
          requestAnimationFrame(() => { queued = false; if (follow) { to = Date.now(); draw(); } });
        }
      }]));
    }
  }
  await load();
  return () => { stopLive(); loading++; };
}
