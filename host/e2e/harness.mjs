// What the host's end-to-end tests and its bench share, in the setting ./run makes: calls to
// the WebKitWebDriver it started and to the simulator's control interface.
import { readFileSync } from 'node:fs';

const DRIVER = `http://127.0.0.1:${process.env.KELVOR_DRIVER_PORT}`;
const CONTROL = process.env.KELVOR_CONTROL_URL;
const CONTROL_TOKEN = readFileSync(process.env.KELVOR_CONTROL_TOKEN_FILE, 'utf8').trim();

/** One WebDriver command; answers its value. */
export async function wd(method, path, body) {
  const reply = await fetch(`${DRIVER}${path}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await reply.json();
  if (!reply.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

/** One call of the simulator's control interface; answers its JSON. */
export async function control(path, body) {
  const reply = await fetch(`${CONTROL}${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${CONTROL_TOKEN}` },
    body: JSON.stringify(body),
  });
  return reply.json();
}
