// A screen page drawn as SVG from its page file (GET /api/pages/FILE), its
// elements bound to live values. Every element that shows a tag's value
// carries data-tag-id and shows the value as text; a value without
// communication or not valid carries data-comm-fail="true". An item that
// cannot be drawn becomes a labelled box, never a broken page.
import * as api from './api.js';
import * as live from './live.js';
import { t } from './i18n.js';
import { ask, tags } from './app.js';
import { formatNumber } from './alarms.js';

const NS = 'http://www.w3.org/2000/svg';

function el(name, attrs, parent) {
  const e = document.createElementNS(NS, name);
  for (const [k, v] of Object.entries(attrs || {})) if (v !== undefined && v !== null) e.setAttribute(k, v);
  if (parent) parent.append(e);
  return e;
}

function num(v, fallback = 0) {
  const n = Number(v);
  return Number.isFinite(n) ? n : fallback;
}

// A value as the screens show it: numbers with a fraction with three
// decimals, a lost or invalid value as such.
export function valueText(entry) {
  if (!entry) return '';
  if (entry.commFail) return t('commFail');
  if (!entry.valid || entry.value === null || entry.value === undefined) return t('invalid');
  if (typeof entry.value === 'boolean') return entry.value ? '1' : '0';
  return formatNumber(entry.value);
}

function showsFailure(entry) {
  return !!entry && (entry.commFail || !entry.valid || entry.value === null);
}

// Binds a text element to a tag: its text, data-tag-id and data-comm-fail.
function bindText(node, id, bindings, format) {
  node.dataset.tagId = String(id);
  bindings.push([id, (entry) => {
    const text = format ? format(entry) : valueText(entry);
    if (node.textContent !== text) node.textContent = text;
    if (showsFailure(entry)) node.dataset.commFail = 'true';
    else if (node.dataset.commFail) delete node.dataset.commFail;
  }]);
}

// "#RRGGBB" from a colour value of a tag: a text as it is, a number as RGB.
function colour(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number') return '#' + (Math.max(0, Math.floor(v)) & 0xffffff).toString(16).padStart(6, '0');
  return null;
}

// The font and colours of a Qt style sheet ("font: 22px "Arial"; color: ...").
function styleOf(sheet) {
  const s = {};
  const font = /font\s*:\s*([^;]+)/i.exec(sheet || '');
  if (font) {
    const size = /(\d+(?:\.\d+)?)(px|pt)/.exec(font[1]);
    if (size) s.size = size[2] === 'pt' ? num(size[1]) * 4 / 3 : num(size[1]);
    const family = /"([^"]+)"|'([^']+)'/.exec(font[1]);
    if (family) s.family = family[1] || family[2];
    if (/\bbold\b/i.test(font[1])) s.bold = true;
  }
  const color = /(?:^|;|\s)color\s*:\s*([^;]+)/i.exec(sheet || '');
  if (color) s.color = color[1].trim();
  const bg = /background(?:-color)?\s*:\s*([^;]+)/i.exec(sheet || '');
  if (bg) s.background = bg[1].trim();
  return s;
}

function placeholder(g, item, w, h, text) {
  el('rect', { width: Math.max(w, 40), height: Math.max(h, 20), class: 'placeholder' }, g);
  const label = el('text', { x: 4, y: 14, class: 'placeholder-text' }, g);
  label.textContent = text || t('notDrawn', item.type);
}

function frame(item) {
  const g = item.geometry || {};
  return { x: num(g.x), y: num(g.y), w: num(g.width, 100), h: num(g.height, 40), rot: num(g.rotation) };
}

function place(node, f) {
  node.setAttribute('transform', `translate(${f.x} ${f.y})` + (f.rot ? ` rotate(${f.rot} ${f.w / 2} ${f.h / 2})` : ''));
}

const Qt = { left: 1, right: 2, hcenter: 4, top: 0x20, bottom: 0x40, vcenter: 0x80 };

function drawText(item, svg) {
  const p = item.properties;
  const size = num(p.TextPixelSize) > 0 ? num(p.TextPixelSize) : num(p.TextSize, 10) * 4 / 3;
  const x = num(item.geometry.x), y = num(item.geometry.y);
  const w = num(p.Width), h = num(p.Height);
  const g = el('g', { transform: `translate(${x} ${y})`, class: 'text-item' }, svg);
  if (p.DrawPaper && w > 0 && h > 0) el('rect', { width: w, height: h, fill: p.BgColor || '#FFFFFF' }, g);
  const align = num(p.Alignment, Qt.left);
  let anchor = 'start', tx = 0;
  if (w > 0 && align & Qt.right) { anchor = 'end'; tx = w; }
  if (w > 0 && align & Qt.hcenter) { anchor = 'middle'; tx = w / 2; }
  const lines = String(p.ItemText ?? '').split('\n');
  const text = el('text', {
    x: tx, y: size, 'text-anchor': anchor, fill: p.TextColor || '#000000',
    'font-size': size, 'font-family': p.Family || 'Arial',
    'font-weight': p.IsBold ? 'bold' : null, 'font-style': p.IsItalic ? 'italic' : null,
    'text-decoration': p.IsUnderlined ? 'underline' : null,
  }, g);
  lines.forEach((line, i) => {
    const span = el('tspan', { x: tx, dy: i ? size * 1.2 : 0 }, text);
    span.textContent = line;
  });
}

function parseWrite(tag, text) {
  const s = String(text).trim();
  if (/bool/i.test(tag.type)) {
    if (/^(1|true|on)$/i.test(s)) return true;
    if (/^(0|false|off)$/i.test(s)) return false;
    throw new Error(t('invalid'));
  }
  if (s === '' || !Number.isFinite(Number(s))) throw new Error(t('invalid'));
  return Number(s);
}

function toast(ctx, text, error) {
  ctx.status.textContent = text;
  ctx.status.classList.toggle('error', !!error);
}

async function writeValue(ctx, id) {
  const tag = ctx.tags.get(id);
  if (!tag || !tag.writable) return;
  const now = live.value(id);
  const answer = await ask(t('writeTo', tag.name, valueText(now)), now && now.valid ? String(now.value) : '', t('write'));
  if (answer === null) return;
  try {
    const v = parseWrite(tag, answer);
    await api.post('/api/write', { id, value: v });
    toast(ctx, t('written', tag.name, String(v)));
  } catch (e) {
    toast(ctx, t('error', e.message), true);
  }
}

// Acts on click and on Enter or Space, as a button does.
function actionable(node, enabled, action, label) {
  node.setAttribute('role', 'button');
  node.setAttribute('tabindex', enabled ? '0' : '-1');
  node.setAttribute('aria-label', label);
  if (!enabled) {
    node.setAttribute('aria-disabled', 'true');
    node.classList.add('disabled');
    return;
  }
  node.classList.add('action');
  node.addEventListener('click', action);
  node.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); action(); }
  });
}

async function component(ctx, uid) {
  if (!ctx.components.has(uid)) ctx.components.set(uid, api.get('/api/components/' + encodeURIComponent(uid)).catch(() => null));
  return ctx.components.get(uid);
}

function drawBlock(item, svg, ctx) {
  const p = item.properties;
  const f = frame(item);
  const slot = (name) => num(p['tagID_' + name], -1);
  const g = el('g', { class: 'block' }, svg);
  place(g, f);
  if (p.Tooltip) el('title', {}, g).textContent = p.Tooltip;
  const box = el('rect', { width: f.w, height: f.h, class: 'block-frame' }, g);
  const uid = p.componentUid || '';
  // Every image of the component, stacked, the one that tagID_image picks
  // shown: a change of state fetches nothing.
  const images = el('g', { class: 'images' }, g);
  if (uid) {
    component(ctx, uid).then((c) => {
      if (!c || !c.images.length) return;
      const byIndex = new Map();
      for (const i of c.images) {
        const image = el('image', { width: f.w, height: f.h, preserveAspectRatio: 'none',
          href: `/api/components/${encodeURIComponent(uid)}/images/${i.index}`, display: 'none' }, images);
        byIndex.set(i.index, image);
      }
      let shown = null;
      const show = (index) => {
        const image = byIndex.get(index) || byIndex.get(c.images[0].index);
        if (image === shown) return;
        // Not drawn at all, rather than drawn invisibly.
        if (shown) shown.setAttribute('display', 'none');
        image.removeAttribute('display');
        shown = image;
      };
      show(0);
      if (slot('image') >= 0) {
        ctx.bindings.push([slot('image'), (e) => show(Math.trunc(num(e.value)))]);
        ctx.rebind();
      }
    });
  }
  const mask = el('rect', { width: f.w, height: f.h, fill: 'none', 'pointer-events': 'none', class: 'mask' }, g);
  const st = styleOf(p.labelStyleSheet || 'font: 22px "Arial";');
  if (st.background && !uid) box.setAttribute('fill', st.background);
  const label = el('text', {
    x: f.w / 2 + num(p.lofx), y: f.h / 2 + num(p.lofy), 'text-anchor': 'middle', 'dominant-baseline': 'central',
    'font-size': st.size || 22, 'font-family': st.family || 'Arial', fill: st.color || '#000',
    'font-weight': st.bold ? 'bold' : null, class: 'label',
  }, g);
  label.textContent = p.labelText || '';
  const labelTag = slot('label');
  if (labelTag >= 0) {
    bindText(label, labelTag, ctx.bindings);
    if (p.limitsActive) {
      const low = num(p.lowLimit), high = num(p.highLimit);
      ctx.bindings.push([labelTag, (e) => {
        const v = num(e.value, NaN);
        g.classList.toggle('limit-low', e.valid && v < low);
        g.classList.toggle('limit-high', e.valid && v > high);
      }]);
    }
  }
  // Geometry and colours bound to tags.
  const move = () => place(g, f);
  const bindNum = (name, set) => { if (slot(name) >= 0) ctx.bindings.push([slot(name), (e) => { if (e.valid && Number.isFinite(Number(e.value))) set(Number(e.value)); }]); };
  bindNum('posx', (v) => { f.x = v; move(); });
  bindNum('posy', (v) => { f.y = v; move(); });
  bindNum('rotAng', (v) => { f.rot = v; move(); });
  const resize = () => {
    for (const r of [box, mask, ...images.children]) { r.setAttribute('width', f.w); r.setAttribute('height', f.h); }
    label.setAttribute('x', f.w / 2 + num(p.lofx));
    label.setAttribute('y', f.h / 2 + num(p.lofy));
    move();
  };
  bindNum('width', (v) => { f.w = Math.max(0, v); resize(); });
  bindNum('height', (v) => { f.h = Math.max(0, v); resize(); });
  if (slot('txtColor') >= 0) ctx.bindings.push([slot('txtColor'), (e) => { const c = colour(e.value); if (c) label.setAttribute('fill', c); }]);
  if (slot('maskColor') >= 0) ctx.bindings.push([slot('maskColor'), (e) => { const c = colour(e.value); if (c) mask.setAttribute('fill', c); }]);
  bindNum('maskOpac', (v) => mask.setAttribute('fill-opacity', String(v > 1 ? v / 100 : v)));
  // Click actions: write a value, open a page, or a web link.
  const target = slot('eventTarget');
  const type = num(p.eventType);
  if (type === 1 && target >= 0) {
    const tag = ctx.tags.get(target);
    actionable(g, !!(tag && tag.writable), () => writeValue(ctx, target), t('write') + ' ' + (tag ? tag.name : target));
    g.dataset.writeTag = String(target);
  } else if (type === 2 && (p.eventAction || p.pageFunction)) {
    const file = p.eventAction || p.pageFunction;
    actionable(g, true, () => { location.hash = '#/page/' + encodeURIComponent(file); }, file);
  } else if (p.weblinkActive && p.weblink) {
    actionable(g, true, () => window.open(p.weblink, '_blank', 'noopener'), p.weblink);
  }
}

function drawGauge(item, svg, ctx) {
  const p = item.properties;
  const f = frame(item);
  const g = el('g', { class: 'gauge' }, svg);
  place(g, f);
  if (p.Tooltip) el('title', {}, g).textContent = p.Tooltip;
  const r = Math.min(f.w, f.h) / 2 - 4;
  const cx = f.w / 2, cy = f.h / 2;
  el('circle', { cx, cy, r, fill: p.Background1 || '#30343a', stroke: p.Foreground || '#fff' }, g);
  const min = num(p.MinValue), max = num(p.MaxValue, 100);
  let a0 = num(p.StartAngle), a1 = num(p.EndAngle);
  if (a0 === a1) { a0 = 225; a1 = -45; } // degrees, counter-clockwise from 3 o'clock
  const point = (a, rr) => [cx + rr * Math.cos(a * Math.PI / 180), cy - rr * Math.sin(a * Math.PI / 180)];
  const angleOf = (v) => a0 + (a1 - a0) * Math.min(1, Math.max(0, (v - min) / (max - min || 1)));
  const steps = Math.max(1, Math.min(20, num(p.Steps, 10)));
  for (let i = 0; i <= steps; i++) {
    const a = a0 + (a1 - a0) * i / steps;
    const [x1, y1] = point(a, r * 0.85);
    const [x2, y2] = point(a, r * 0.95);
    el('line', { x1, y1, x2, y2, stroke: p.Foreground || '#fff' }, g);
  }
  if (p.ThresholdEnabled) {
    const [tx, ty] = point(angleOf(num(p.Threshold)), r * 0.9);
    el('circle', { cx: tx, cy: ty, r: 3, fill: '#e33' }, g);
  }
  const needle = el('line', { x1: cx, y1: cy, x2: cx, y2: cy - r * 0.8, stroke: p.LedColor || '#f93', 'stroke-width': 3, class: 'needle' }, g);
  const caption = el('text', { x: cx, y: cy + r * 0.45, 'text-anchor': 'middle', fill: p.Foreground || '#fff', 'font-size': Math.max(10, r / 7) }, g);
  caption.textContent = [p.Label, p.Units].filter(Boolean).join(' ');
  const value = el('text', { x: cx, y: cy + r * 0.7, 'text-anchor': 'middle', fill: p.Foreground || '#fff', 'font-size': Math.max(12, r / 5), class: 'value' }, g);
  const tag = num(p.TagId, -1);
  if (tag < 0) return;
  bindText(value, tag, ctx.bindings);
  ctx.bindings.push([tag, (e) => {
    if (!e.valid) return;
    const [x2, y2] = point(angleOf(num(e.value)), r * 0.8);
    needle.setAttribute('x2', x2);
    needle.setAttribute('y2', y2);
  }]);
}

function drawChart(item, svg, ctx) {
  const p = item.properties;
  const f = frame(item);
  const g = el('g', { class: 'rtchart' }, svg);
  place(g, f);
  el('rect', { width: f.w, height: f.h, fill: p.BgColor || '#FFF', stroke: '#999' }, g);
  const title = el('text', { x: f.w / 2, y: 16, 'text-anchor': 'middle', fill: p.TxtColor || '#000', 'font-size': 13 }, g);
  title.textContent = p.ChartTitle || '';
  const series = Array.isArray(p.TagIDs) ? p.TagIDs : [];
  const legendH = series.length ? 18 : 0;
  const area = { x: 40, y: 24, w: Math.max(10, f.w - 50), h: Math.max(10, f.h - 44 - legendH) };
  el('rect', { x: area.x, y: area.y, width: area.w, height: area.h, fill: p.PaColor || '#F9F3F7' }, g);
  const seconds = num(p.ShowLastSeconds, 300) || 300;
  let low = num(p.LowerLimit), high = num(p.UpperLimit);
  const autoscale = p.RescaleValAxis || low >= high;
  const axisLow = el('text', { x: area.x - 4, y: area.y + area.h, 'text-anchor': 'end', 'font-size': 10, fill: p.TxtColor || '#000' }, g);
  const axisHigh = el('text', { x: area.x - 4, y: area.y + 8, 'text-anchor': 'end', 'font-size': 10, fill: p.TxtColor || '#000' }, g);
  const lines = series.map((s, i) => {
    const line = el('polyline', { fill: 'none', stroke: s.lineColor || '#FF0000', 'stroke-width': 1.5, 'stroke-dasharray': num(s.lineStyle) === 2 ? '6 3' : null }, g);
    const tag = ctx.tags.get(s.tag);
    const lx = area.x + i * Math.max(80, area.w / Math.max(1, series.length));
    el('rect', { x: lx, y: f.h - 14, width: 10, height: 4, fill: s.lineColor || '#FF0000' }, g);
    const name = el('text', { x: lx + 14, y: f.h - 8, 'font-size': 11, fill: p.TxtColor || '#000' }, g);
    name.textContent = (tag ? tag.name : s.tag) + ': ';
    const v = el('tspan', {}, name);
    bindText(v, s.tag, ctx.bindings);
    return { tag: s.tag, line, points: [] };
  });
  let queued = false;
  const redraw = () => {
    queued = false;
    const now = Date.now();
    const from = now - seconds * 1000;
    if (autoscale) {
      low = Infinity; high = -Infinity;
      for (const l of lines) for (const [, v] of l.points) { low = Math.min(low, v); high = Math.max(high, v); }
      if (!(high > low)) { low = (Number.isFinite(low) ? low : 0) - 1; high = low + 2; }
    }
    axisLow.textContent = formatNumber(low);
    axisHigh.textContent = formatNumber(high);
    for (const l of lines) {
      while (l.points.length > 2 && l.points[1][0] < from) l.points.shift();
      l.line.setAttribute('points', l.points.map(([tm, v]) => {
        const x = area.x + area.w * Math.max(0, tm - from) / (seconds * 1000);
        const y = area.y + area.h * (1 - (Math.min(high, Math.max(low, v)) - low) / (high - low));
        return x.toFixed(1) + ',' + y.toFixed(1);
      }).join(' '));
    }
  };
  const queue = () => { if (!queued) { queued = true; requestAnimationFrame(redraw); } };
  for (const l of lines) {
    ctx.bindings.push([l.tag, (e) => {
      if (e.valid && Number.isFinite(Number(e.value))) {
        const tm = e.time || Date.now();
        if (!l.points.length || tm > l.points[l.points.length - 1][0]) l.points.push([tm, Number(e.value)]);
        queue();
      }
    }]);
  }
  const readable = lines.filter((l) => ctx.tags.has(l.tag)).map((l) => l.tag);
  if (readable.length) {
    const to = Date.now();
    api.get(`/api/trend?ids=${readable.join(',')}&from=${to - seconds * 1000}&to=${to}`).then((answer) => {
      for (const s of answer.tags) {
        const l = lines.find((x) => x.tag === s.id);
        if (l) l.points = s.values.filter((v) => v[1] !== null).concat(l.points.filter((v) => v[0] > to)).sort((a, b) => a[0] - b[0]);
      }
      queue();
    }, () => {});
  }
  ctx.timers.push(setInterval(queue, 1000));
}

const Units = [60e3, 3600e3, 86400e3, 7 * 86400e3, 30 * 86400e3, 365 * 86400e3];

function drawDbq(item, svg, ctx) {
  const p = item.properties;
  const f = frame(item);
  const g = el('g', { class: 'dbq' }, svg);
  place(g, f);
  el('rect', { width: f.w, height: f.h, fill: p.bgColor || '#000' }, g);
  const st = styleOf(p.labelStyleSheet);
  const size = num(p.txtPixelSize) || st.size || 12;
  const text = el('text', { x: 6 + num(p.lofx), y: f.h / 2 + num(p.lofy), 'dominant-baseline': 'central', 'font-size': size, fill: p.txtColor || st.color || '#FFF' }, g);
  text.textContent = p.labelText ?? '';
  const v = el('tspan', { class: 'value' }, text);
  const tag = num(p.reportTag, -1);
  if (tag < 0 || !ctx.tags.has(tag)) return;
  v.dataset.tagId = String(tag);
  // The value request over the last timeFactor units: 1 and 4 the
  // difference, 3 and 5 the average, 2 the last change time.
  const type = num(p.reportType);
  const span = (num(p.timeFactor) || 1) * (Units[num(p.reportUnit)] || Units[2]);
  const update = async () => {
    const to = Date.now();
    try {
      const answer = await api.get(`/api/trend?ids=${tag}&from=${to - span}&to=${to}`);
      const values = (answer.tags[0] ? answer.tags[0].values : []).filter((x) => x[1] !== null);
      let result = '';
      if (type === 2) result = values.length ? new Date(values[values.length - 1][0]).toLocaleString() : '';
      else if (!values.length) result = '';
      else if (type === 3 || type === 5) result = formatNumber(values.reduce((s, x) => s + x[1], 0) / values.length);
      else result = formatNumber(values[values.length - 1][1] - values[0][1]);
      v.textContent = result;
    } catch (e) { v.textContent = t('invalid'); v.dataset.commFail = 'true'; }
  };
  update();
  ctx.timers.push(setInterval(update, Math.max(5, num(p.updateInterval, 60)) * 1000));
}

function drawTable(item, svg) {
  const p = item.properties;
  const f = frame(item);
  const data = p.TableData || {};
  const fo = el('foreignObject', { width: num(data.width) || f.w, height: num(data.height) || f.h }, svg);
  place(fo, f);
  const table = document.createElement('table');
  table.className = 'page-table';
  const widths = data.columnWidths || [];
  for (const row of data.rows || []) {
    const tr = table.insertRow();
    row.forEach((c, i) => {
      const td = tr.insertCell();
      td.textContent = c.text || '';
      if (c.textColor) td.style.color = c.textColor;
      if (c.rowSpan > 1) td.rowSpan = c.rowSpan;
      if (c.columnSpan > 1) td.colSpan = c.columnSpan;
      if (widths[i]) td.style.width = widths[i] + 'px';
      const fam = String(c.font || '').split(',');
      if (fam[0]) td.style.fontFamily = fam[0];
      if (num(fam[2]) > 0) td.style.fontSize = num(fam[2]) + 'pt';
      if (c.alignment & Qt.right) td.style.textAlign = 'right';
      if (c.alignment & Qt.hcenter) td.style.textAlign = 'center';
    });
  }
  fo.append(table);
}

function drawWebFrame(item, svg) {
  const p = item.properties;
  const f = frame(item);
  const a = el('a', { href: p.Weblink || '#', target: '_blank', rel: 'noopener noreferrer' }, svg);
  const g = el('g', { class: 'webframe' }, a);
  place(g, f);
  el('rect', { width: f.w, height: f.h }, g);
  const text = el('text', { x: 8, y: 20, 'font-size': 13 }, g);
  text.textContent = p.Weblink || '';
}

function drawImage(item, svg) {
  const f = frame(item);
  const g = el('g', { class: 'image-item' }, svg);
  place(g, f);
  placeholder(g, item, f.w, f.h, item.properties.ImageFile || 'image');
}

const Drawers = {
  TextItem: drawText,
  ScadaObject: drawBlock,
  GaugeItem: drawGauge,
  RTChartItem: drawChart,
  DbqTextItem: drawDbq,
  TableItem: drawTable,
  WebFrameItem: drawWebFrame,
  ImageItem: drawImage,
};

function zOf(item) {
  return num(item.geometry && item.geometry.z, num(item.properties && item.properties.ZVal));
}

export async function showPage(view, file) {
  const [page, tagMap] = await Promise.all([api.get('/api/pages/' + encodeURIComponent(file)), tags()]);
  const h = document.createElement('h1');
  h.className = 'page-title';
  h.textContent = page.name || page.file;
  const status = document.createElement('p');
  status.className = 'page-status';
  status.setAttribute('role', 'status');
  const holder = document.createElement('div');
  holder.className = 'page-holder';
  const width = num(page.width, 1024) || 1024;
  const height = num(page.height, 768) || 768;
  const svg = el('svg', { viewBox: `0 0 ${width} ${height}`, width, height, class: 'page', 'data-page': page.file, role: 'group', 'aria-label': page.name || page.file });
  const bg = /^(#|rgb)/i.test(page.backgroundImage || '') ? page.backgroundImage : '#ffffff';
  el('rect', { width, height, fill: bg, class: 'page-bg' }, svg);
  holder.append(svg);
  view.append(h, status, holder);

  const hidden = new Set((page.layers || []).filter((l) => !l.visible).map((l) => l.id));
  const ctx = { tags: tagMap, bindings: [], timers: [], components: new Map(), status, rebind: () => {} };
  const items = (page.items || []).filter((i) => !hidden.has(num(i.properties && i.properties.LayerId, -1)));
  items.sort((a, b) => zOf(a) - zOf(b));
  for (const item of items) {
    const draw = Drawers[item.type];
    try {
      if (!draw) throw new Error('unknown');
      draw(item, svg, ctx);
    } catch (e) {
      const f = frame(item);
      const g = el('g', { class: 'unknown-item', 'data-item-type': item.type || '' }, svg);
      place(g, f);
      placeholder(g, item, f.w, f.h);
    }
  }
  let end = live.watchMany(ctx.bindings.splice(0));
  // Bindings added later (component images): watched as they come.
  ctx.rebind = () => { const more = live.watchMany(ctx.bindings.splice(0)); const prev = end; end = () => { prev(); more(); }; };
  return () => { end(); ctx.timers.forEach(clearInterval); };
}
