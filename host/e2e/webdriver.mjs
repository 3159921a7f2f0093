// The WebDriver calls the host's end-to-end tests and its bench share: one JSON request to
// the WebKitWebDriver that ./run started, answering the command's value.
const DRIVER = `http://127.0.0.1:${process.env.KELVOR_DRIVER_PORT}`;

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
