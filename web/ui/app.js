// The screens' frame: login, side bar with the page tree, routes
// (#/page/FILE, #/alarms, #/history, #/trend?ids=1,2), the new-alarm mark
// and its sound.
import * as api from './api.js';
import * as live from './live.js';
import { t, translate, toggleLanguage } from './i18n.js';
import { showPage } from './page.js';
import { showAlarms, showHistory } from './alarms.js';
import { showTrend } from './trend.js';

const $ = (id) => document.getElementById(id);
let leaveView = null;
let tagList = null;
let knownAlarms = null;
let muted = localStorage.getItem('zd-muted') === '1';
let audio = null;

// The readable tags by id ({id, name, type, channel, writable}).
export async function tags() {
  if (!tagList) {
    const answer = await api.get('/api/tags');
    tagList = new Map(answer.tags.map((tag) => [tag.id, tag]));
  }
  return tagList;
}

// A question with a text field in the page's own dialog; resolves to the
// text, or null when cancelled.
export function ask(text, initial, okText) {
  const dialog = $('ask');
  $('ask-text').textContent = text;
  const input = $('ask-input');
  input.value = initial ?? '';
  $('ask-ok').textContent = okText || 'OK';
  dialog.returnValue = '';
  return new Promise((resolve) => {
    dialog.onclose = () => resolve(dialog.returnValue === 'ok' ? input.value : null);
    dialog.showModal();
    input.focus();
    input.select();
  });
}

function beep() {
  if (muted) return;
  try {
    audio = audio || new AudioContext();
    const osc = audio.createOscillator();
    const gain = audio.createGain();
    osc.frequency.value = 880;
    gain.gain.setValueAtTime(0.2, audio.currentTime);
    gain.gain.exponentialRampToValueAtTime(0.001, audio.currentTime + 0.6);
    osc.connect(gain).connect(audio.destination);
    osc.start();
    osc.stop(audio.currentTime + 0.6);
  } catch (e) { /* no audio device: the visible mark stays */ }
}

function alarmsChanged(active) {
  const badge = $('alarm-badge');
  badge.textContent = String(active.length);
  badge.hidden = active.length === 0;
  const ids = new Set(active.map((a) => a.aalmId + ':' + a.trigertime));
  if (knownAlarms && [...ids].some((id) => !knownAlarms.has(id))) {
    $('nav-alarms').classList.add('new-alarm');
    beep();
  }
  knownAlarms = ids;
}

function setMuted(m) {
  muted = m;
  localStorage.setItem('zd-muted', m ? '1' : '0');
  const b = $('mute');
  b.dataset.i18n = m ? 'unmute' : 'mute';
  b.textContent = t(b.dataset.i18n);
  b.setAttribute('aria-pressed', String(m));
}

async function fillPageList() {
  const list = $('page-list');
  list.textContent = '';
  const answer = await api.get('/api/pages');
  const pages = answer.pages || [];
  if (!pages.length) {
    const li = document.createElement('li');
    li.dataset.i18n = 'noPages';
    li.textContent = t('noPages');
    list.append(li);
  }
  for (const p of pages) {
    const li = document.createElement('li');
    const a = document.createElement('a');
    a.href = '#/page/' + encodeURIComponent(p.file);
    a.textContent = p.name || p.file;
    li.append(a);
    list.append(li);
  }
  return pages;
}

async function route() {
  if (leaveView) { leaveView(); leaveView = null; }
  const view = $('view');
  view.textContent = '';
  const hash = location.hash || '#/';
  const [path, query] = hash.slice(1).split('?');
  const params = new URLSearchParams(query || '');
  document.querySelectorAll('#sidebar a').forEach((a) => {
    a.classList.toggle('current', a.getAttribute('href') === hash.split('?')[0]);
  });
  $('sidebar').classList.remove('open');
  try {
    if (path.startsWith('/page/')) {
      leaveView = await showPage(view, decodeURIComponent(path.slice(6)));
    } else if (path === '/alarms') {
      $('nav-alarms').classList.remove('new-alarm');
      leaveView = await showAlarms(view);
    } else if (path === '/history') {
      leaveView = await showHistory(view, params);
    } else if (path === '/trend') {
      leaveView = await showTrend(view, params);
    } else {
      const first = document.querySelector('#page-list a');
      if (first) location.replace(first.getAttribute('href'));
      else location.replace('#/alarms');
    }
  } catch (e) {
    const p = document.createElement('p');
    p.className = 'error';
    p.setAttribute('role', 'alert');
    p.textContent = t('error', e.message);
    view.append(p);
  }
}

async function enter(user) {
  $('login').hidden = true;
  $('shell').hidden = false;
  $('who').textContent = [user.firstname, user.lastname].filter(Boolean).join(' ') || user.name;
  live.start();
  live.watchAlarms(alarmsChanged);
  await fillPageList();
  await route();
}

function showLogin() {
  live.stop();
  tagList = null;
  knownAlarms = null;
  if (leaveView) { leaveView(); leaveView = null; }
  $('shell').hidden = true;
  $('login').hidden = false;
  $('login').elements.user.focus();
}

function init() {
  translate(document);
  setMuted(muted);
  document.querySelectorAll('button.lang').forEach((b) => b.addEventListener('click', () => {
    toggleLanguage();
    if (!$('shell').hidden) route();
  }));
  $('mute').addEventListener('click', () => setMuted(!muted));
  $('menu').addEventListener('click', () => {
    const open = $('sidebar').classList.toggle('open');
    $('menu').setAttribute('aria-expanded', String(open));
  });
  $('logout').addEventListener('click', async () => { await api.logout(); showLogin(); });
  live.watchStatus((ok) => {
    $('conn').dataset.i18n = ok ? 'connected' : 'disconnected';
    $('conn').textContent = t($('conn').dataset.i18n);
    $('conn').classList.toggle('down', !ok);
    // A socket closed because the session ended: back to the login form
    // (the 401 of this call does it).
    if (!ok && !$('shell').hidden) api.get('/api/tags').catch(() => {});
  });
  api.setLoggedOutHandler(showLogin);
  $('login').addEventListener('submit', async (e) => {
    e.preventDefault();
    const form = e.target;
    $('login-error').textContent = '';
    try {
      const user = await api.login(form.elements.user.value, form.elements.password.value);
      form.elements.password.value = '';
      await enter(user);
    } catch (err) {
      $('login-error').textContent = err.message;
    }
  });
  window.addEventListener('hashchange', () => { if (!$('shell').hidden) route(); });
  const user = api.savedUser();
  if (user) {
    // The cookie may still hold a session: try it, else log in again.
    api.get('/api/tags').then(() => enter(user), showLogin);
  } else {
    showLogin();
  }
}

init();
