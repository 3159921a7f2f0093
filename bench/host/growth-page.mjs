// The scripts the growth bench runs in the page, shared by the host's run (through WebDriver,
// bench/host/growth.bench.mjs) and Chromium's (through Playwright, bench/ui/
// run-growth-bench.mjs), so that both engines do the same work. Each is the body of a function:
// `arguments` holds what it is called with (`a` too, in what the host's run calls asynchronously).

// Run once in the page after load and before sign-in, so every periodic timer the session and
// the tool pages start from then on (heartbeat, Online Now's reload, the ages' clock, the update
// check) runs FACTOR times faster, and Date.now moves with them. One-shot timeouts keep real
// time: they are request time-outs and input delays that end within seconds whatever the clock,
// and a 15 s request time-out squeezed to a quarter of a second would fail calls for nothing.
// It also keeps what a leak would leave behind and the page cannot otherwise tell: intervals
// started and not cleared, listeners on the window and the document added and not removed.
export const speedUp = `const factor = arguments[0];
  if (window.__growth) return false;
  const realSetInterval = window.setInterval.bind(window);
  const realClearInterval = window.clearInterval.bind(window);
  const realNow = Date.now.bind(Date);
  const start = realNow();
  Date.now = () => Math.floor(start + (realNow() - start) * factor);
  const g = (window.__growth = { live: new Map(), ticks: {}, late: {}, listeners: new Map() });
  window.setInterval = function (handler, ms, ...rest) {
    const period = Math.max(1, Number(ms) || 0);
    const scaled = period / factor;
    let last = performance.now();
    const id = realSetInterval(() => {
      const now = performance.now();
      g.ticks[period] = (g.ticks[period] ?? 0) + 1;
      g.late[period] = Math.max(g.late[period] ?? 0, now - last - scaled);
      last = now;
      if (typeof handler === 'function') handler(...rest);
    }, scaled);
    g.live.set(id, period);
    return id;
  };
  window.clearInterval = function (id) {
    g.live.delete(id);
    realClearInterval(id);
  };
  const key = (type, options) => type + ' ' + (typeof options === 'boolean' ? options : !!(options && options.capture));
  const add = EventTarget.prototype.addEventListener;
  const remove = EventTarget.prototype.removeEventListener;
  const watched = (t) => t === window || t === document;
  EventTarget.prototype.addEventListener = function (type, listener, options) {
    if (watched(this) && listener) {
      const k = (this === window ? 'window ' : 'document ') + key(type, options);
      if (!g.listeners.has(k)) g.listeners.set(k, new Set());
      g.listeners.get(k).add(listener);
    }
    return add.call(this, type, listener, options);
  };
  EventTarget.prototype.removeEventListener = function (type, listener, options) {
    if (watched(this)) g.listeners.get((this === window ? 'window ' : 'document ') + key(type, options))?.delete(listener);
    return remove.call(this, type, listener, options);
  };
  return true;`;

// What the page can say about itself; the tick counts and lateness restart at every sample.
export const pageState = `const g = window.__growth;
  const live = {};
  for (const period of g.live.values()) live[period] = (live[period] ?? 0) + 1;
  let listeners = 0;
  for (const s of g.listeners.values()) listeners += s.size;
  const out = {
    nodes: document.getElementsByTagName('*').length,
    heap: performance.memory ? performance.memory.usedJSHeapSize : null,
    live, listeners, ticks: g.ticks, late: g.late,
    signedIn: [...document.querySelectorAll('h1,h2')].every((h) => h.textContent.trim() !== 'Log into your staff account'),
  };
  g.ticks = {};
  g.late = {};
  if (g.changes) out.changes = g.changes.splice(0);
  return out;`;

export const tools = `return [...document.querySelectorAll('nav[aria-label="Tools"] button')].map((b) => b.textContent.trim())`;

// Clicks a tool in the sidebar and answers the milliseconds until a frame with its heading in
// it has been painted (the heading showing, then two animation frames).
export const changePage = `const [name] = a;
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const shows = () => [...document.querySelectorAll('h1')].some((h) => h.textContent.trim() === name);
  const button = [...document.querySelectorAll('nav[aria-label="Tools"] button')].find((b) => b.textContent.trim() === name);
  if (!button) throw new Error('no ' + name + ' in the sidebar');
  const t0 = performance.now();
  button.click();
  while (!shows()) {
    if (performance.now() - t0 > 20000) throw new Error(name + ' did not show');
    await frame();
  }
  await frame();
  await frame();
  return performance.now() - t0;`;

// The page changes its pages itself, on its own real-time timer, and the driver reaches in only
// for the samples: a driver's call into the page once a minute leaves something behind in the web
// process (about 1 MiB an hour) that is not the program's. KELVOR_BENCH_DRIVE=driver has the
// driver make every page change instead, to see that.
export const drivePages = `const [names, minuteMs, count] = arguments;
  const change = async (...a) => { ${changePage} };
  const g = window.__growth;
  g.changes = [];
  const start = performance.now();
  let k = 0;
  const step = async () => {
    k++;
    try {
      g.changes.push({ minute: k, ms: await change(names[k % names.length]) });
    } catch (e) {
      g.changes.push({ minute: k, error: String((e && e.message) || e) });
    }
    if (k < count) setTimeout(step, Math.max(0, start + (k + 1) * minuteMs - performance.now()));
  };
  setTimeout(step, minuteMs);
  return true;`;

export const closeDialogs = `for (let i = 0; i < 30 && document.querySelector('[role=dialog]'); i++) {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await new Promise((r) => setTimeout(r, 100));
  }
  return !document.querySelector('[role=dialog]');`;
