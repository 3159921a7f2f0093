// What both host benches do in a page and while waiting: the scripts they run through WebDriver
// (the same in every window) and a poll with a deadline.

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `check` every `every` ms until it gives something truthy, for at most `ms`. */
export async function until(check, what, ms = 30000, every = 20) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const v = await check();
      if (v) return v;
    } catch {}
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

export const hasHeading = `return [...document.querySelectorAll('h1,h2')].some((h) => h.textContent.trim() === arguments[0])`;
// Types into a field the way the keyboard would, so the component's input handler runs.
export const fill = `const [label, text] = arguments;
  const l = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === label);
  const input = l && (l.control ?? l.querySelector('input'));
  if (!input) return false;
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  return true;`;
export const clickLogIn = `const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Log in');
  if (!b || b.disabled) return false;
  b.click();
  return true;`;
// Every tool the sidebar offers, opened once in turn (each until its heading shows, then a
// second), after the release notes a fresh profile shows are put away.
export const openEveryTool = `const done = arguments[arguments.length - 1];
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const buttons = () => [...document.querySelectorAll('nav[aria-label="Tools"] button')];
  const shows = (name) => [...document.querySelectorAll('h1')].some((h) => h.textContent.trim() === name);
  (async () => {
    for (let i = 0; i < 30 && document.querySelector('[role=dialog]'); i++) {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      await sleep(100);
    }
    const names = buttons().map((b) => b.textContent.trim());
    for (const name of names) {
      buttons().find((b) => b.textContent.trim() === name)?.click();
      for (let i = 0; i < 100 && !shows(name); i++) await sleep(50);
      await sleep(1000);
    }
    return names;
  })().then(done, (e) => done(String(e)));`;
