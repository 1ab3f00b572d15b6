// The live socket: subscriptions counted per tag, the latest entry of every
// subscribed tag, and listeners told in animation frames with what changed
// since they were last told (many ticks between two frames cost one
// drawing).
const listeners = new Map(); // tag id -> Set of functions(entry)
const latest = new Map(); // tag id -> {id, value, time, valid, commFail}
const pending = new Map();
const alarmListeners = new Set();
const statusListeners = new Set();
let socket = null;
let open = false;
let wantAlarms = false;
let stopped = true;
let retry = null;
let frame = 0;
let lastAlarms = null;

// A socket on its way out takes nothing: what is subscribed is sent again
// when the next one opens.
function send(message) {
  if (open && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

// Every change of a tick in one frame: the page is drawn again once per
// tick, not in every frame of a tick spread over several (each drawing of a
// large page costs about as much as drawing all of its changes).
function flush() {
  frame = 0;
  for (const [id, entry] of pending) {
    const set = listeners.get(id);
    if (set) set.forEach((f) => f(entry));
  }
  pending.clear();
}

function take(values) {
  for (const v of values) {
    if (v.error) continue;
    latest.set(v.id, v);
    pending.set(v.id, v);
  }
  if (!frame && pending.size) frame = requestAnimationFrame(flush);
}

function connect() {
  const url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/api/live';
  socket = new WebSocket(url);
  socket.onopen = () => {
    open = true;
    statusListeners.forEach((f) => f(true));
    const ids = [...listeners.keys()];
    for (let i = 0; i < ids.length; i += 10000) send({ subscribe: ids.slice(i, i + 10000) });
    if (wantAlarms) send({ alarms: true });
  };
  socket.onmessage = (e) => {
    const m = JSON.parse(e.data);
    if (m.values) take(m.values);
    if (m.alarms) {
      lastAlarms = m.alarms.active || [];
      alarmListeners.forEach((f) => f(lastAlarms));
    }
  };
  socket.onclose = () => {
    open = false;
    socket = null;
    statusListeners.forEach((f) => f(false));
    if (!stopped) retry = setTimeout(connect, 2000);
  };
}

export function start() {
  if (!stopped) return;
  stopped = false;
  connect();
}

export function stop() {
  stopped = true;
  clearTimeout(retry);
  if (socket) socket.close();
  latest.clear();
  lastAlarms = null;
}

// f(entry) for every new value of the tag, at once with the one known;
// returns the function that ends it.
export function watch(id, f) {
  let set = listeners.get(id);
  if (!set) {
    set = new Set();
    listeners.set(id, set);
    send({ subscribe: [id] });
  }
  set.add(f);
  if (latest.has(id)) f(latest.get(id));
  return () => {
    set.delete(f);
    if (!set.size) {
      listeners.delete(id);
      latest.delete(id);
      send({ unsubscribe: [id] });
    }
  };
}

// Many tags at once (a page): one subscribe message.
export function watchMany(pairs) {
  const fresh = [];
  const ends = [];
  for (const [id, f] of pairs) {
    let set = listeners.get(id);
    if (!set) {
      set = new Set();
      listeners.set(id, set);
      fresh.push(id);
    }
    set.add(f);
    if (latest.has(id)) f(latest.get(id));
    ends.push(() => {
      set.delete(f);
      if (!set.size) { listeners.delete(id); latest.delete(id); send({ unsubscribe: [id] }); }
    });
  }
  for (let i = 0; i < fresh.length; i += 10000) send({ subscribe: fresh.slice(i, i + 10000) });
  return () => ends.forEach((e) => e());
}

export function value(id) { return latest.get(id); }

export function watchAlarms(f) {
  alarmListeners.add(f);
  if (!wantAlarms) { wantAlarms = true; send({ alarms: true }); }
  if (lastAlarms) f(lastAlarms);
  return () => alarmListeners.delete(f);
}

export function watchStatus(f) { statusListeners.add(f); f(open); }
