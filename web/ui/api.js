// Calls of the server's /api/: the session cookie goes with every call, a
// POST also carries the session's token in X-ZD-CSRF.
let csrf = sessionStorage.getItem('zd-csrf') || '';
let onLoggedOut = () => {};

export class ApiError extends Error {
  constructor(status, text) { super(text); this.status = status; }
}

export function setLoggedOutHandler(f) { onLoggedOut = f; }

async function call(method, path, body) {
  const headers = {};
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (method === 'POST' && csrf) headers['X-ZD-CSRF'] = csrf;
  const r = await fetch(path, {
    method, headers, credentials: 'same-origin',
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const type = r.headers.get('Content-Type') || '';
  const answer = type.startsWith('application/json') ? await r.json() : await r.text();
  if (!r.ok) {
    if (r.status === 401 && path !== '/api/login') onLoggedOut();
    throw new ApiError(r.status, (answer && answer.error) || r.statusText);
  }
  return answer;
}

export const get = (path) => call('GET', path);
export const post = (path, body) => call('POST', path, body);

export async function login(user, password) {
  const answer = await post('/api/login', { user, password });
  csrf = answer.token;
  sessionStorage.setItem('zd-csrf', csrf);
  sessionStorage.setItem('zd-user', JSON.stringify(answer.user));
  return answer.user;
}

export async function logout() {
  try { await post('/api/logout', {}); } finally {
    csrf = '';
    sessionStorage.removeItem('zd-csrf');
    sessionStorage.removeItem('zd-user');
  }
}

export function savedUser() {
  try { return JSON.parse(sessionStorage.getItem('zd-user')); } catch (e) { return null; }
}
