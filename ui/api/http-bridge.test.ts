import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { HostBridge, InvokeOptions } from './host';
import { chooseHttp } from './http';
import { bridgeFetch, CANCELLED } from './http-bridge';

interface Call {
  command: string;
  args: Record<string, unknown> | Uint8Array | undefined;
  options: InvokeOptions | undefined;
}

interface FakeReply {
  status: number;
  statusText?: string;
  url?: string;
  headers?: [string, string][];
  chunks?: (Uint8Array | number[] | ArrayBuffer)[];
  /** The whole body, answered with the status and headers (no body id then). */
  whole?: Uint8Array;
  /** Hold the answer of `http_open` (opened and sent in one) until released. */
  holdOpen?: boolean;
  /** Hold the read of this chunk index until released. */
  holdRead?: number;
  failRead?: number;
}

/** A fake native side of the HTTP bridge, recording every command. */
function fakeBridge(reply: FakeReply) {
  const calls: Call[] = [];
  let releaseOpen: () => void = () => {};
  let releaseRead: () => void = () => {};
  let read = 0;
  const bridge: HostBridge = {
    async invoke(command, args, options) {
      calls.push({ command, args, options });
      switch (command) {
        case 'http_open':
          if (reply.holdOpen) await new Promise<void>((r) => (releaseOpen = r));
          return {
            status: reply.status,
            statusText: reply.statusText ?? '',
            url: reply.url ?? 'https://staff.example.test/final',
            headers: reply.headers ?? [['content-type', 'application/json']],
            ...(reply.whole ? { rid: null, body: reply.whole } : { rid: 12 }),
          };
        case 'http_read_body': {
          const index = read++;
          if (reply.holdRead === index) await new Promise<void>((r) => (releaseRead = r));
          if (reply.failRead === index) throw new Error('connection reset');
          return reply.chunks?.[index] ?? null;
        }
        case 'http_cancel_request':
        case 'http_cancel_body':
          return null;
        default:
          throw new Error(`unknown command ${command}`);
      }
    },
  };
  return {
    bridge,
    calls,
    releaseOpen: () => releaseOpen(),
    releaseRead: () => releaseRead(),
  };
}

const commands = (calls: Call[]) => calls.map((c) => c.command);
const utf8 = (text: string) => new TextEncoder().encode(text);
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('the HTTP bridge binding', () => {
  beforeEach(() => {
    globalThis.__KELVOR_HOST__ = undefined;
  });
  afterEach(() => {
    globalThis.__KELVOR_HOST__ = undefined;
  });

  it('opens and sends in one call with the body bytes and merged headers, and streams the body chunk by chunk', async () => {
    const fake = fakeBridge({
      status: 200,
      statusText: 'OK',
      url: 'https://staff.example.test/api/staff/online',
      headers: [
        ['content-type', 'application/json'],
        ['x-a', '1'],
      ],
      chunks: [utf8('{"play'), [101, 114, 115, 34, 58], new Uint8Array(utf8('[]}')).buffer],
    });
    globalThis.__KELVOR_HOST__ = fake.bridge;

    const reply = await bridgeFetch('https://staff.example.test/api/staff/online', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', authorization: 'Bearer T' },
      body: '{}',
    });

    const open = fake.calls[0] as Call;
    expect(open.command).toBe('http_open');
    expect([...(open.args as Uint8Array)]).toEqual([...utf8('{}')]);
    const framed = JSON.parse(open.options?.headers?.['x-kelvor-request'] ?? '') as {
      method: string;
      url: string;
      headers: [string, string][];
    };
    expect(framed.method).toBe('POST');
    expect(framed.url).toBe('https://staff.example.test/api/staff/online');
    // The given content type wins over the one the platform derives from a text body.
    expect(Object.fromEntries(framed.headers)).toEqual({
      'content-type': 'application/json',
      authorization: 'Bearer T',
    });
    // Sent at once, under a key of the page's own.
    expect(open.options?.headers?.['x-kelvor-send']).toMatch(/^[0-9a-f]{32}$/);

    expect(reply.status).toBe(200);
    expect(await reply.text()).toBe('{"players":[]}');
    expect(commands(fake.calls).filter((c) => c === 'http_read_body')).toHaveLength(4);
    expect(fake.calls.every((c) => c.command !== 'http_read_body' || (c.args as { rid: number }).rid === 12)).toBe(
      true,
    );
    expect(commands(fake.calls)).not.toContain('http_cancel_body');
  });

  it('a small body answered whole with the status is read without another call', async () => {
    const fake = fakeBridge({ status: 200, whole: utf8('{"ok":true}') });
    globalThis.__KELVOR_HOST__ = fake.bridge;
    const reply = await bridgeFetch('https://staff.example.test/api/staff/heartbeat', { method: 'POST', body: '{}' });
    expect(reply.status).toBe(200);
    expect(JSON.parse(await reply.text())).toEqual({ ok: true });
    expect(commands(fake.calls)).toEqual(['http_open']);

    const empty = fakeBridge({ status: 200, whole: new Uint8Array(0) });
    globalThis.__KELVOR_HOST__ = empty.bridge;
    expect(await (await bridgeFetch('https://staff.example.test/x')).text()).toBe('');
  });

  it('an abort after a whole body came, before it is read, fails the read', async () => {
    const fake = fakeBridge({ status: 200, whole: utf8('late') });
    globalThis.__KELVOR_HOST__ = fake.bridge;
    const controller = new AbortController();
    const reply = await bridgeFetch('https://staff.example.test/x', { signal: controller.signal });
    controller.abort();
    await expect(reply.text()).rejects.toThrow(CANCELLED);
    expect(commands(fake.calls)).toEqual(['http_open']);
  });

  it.each([101, 103, 204, 205, 304])(
    'a %i reply has no body: a held one is cancelled once and never read',
    async (status) => {
      for (const whole of [undefined, new Uint8Array(0)]) {
        const fake = fakeBridge({ status, chunks: [utf8('ignored')], whole });
        globalThis.__KELVOR_HOST__ = fake.bridge;
        const reply = await bridgeFetch('https://staff.example.test/x', { method: 'GET' });
        expect(reply.status).toBe(status);
        expect(reply.body).toBeNull();
        expect(await reply.text()).toBe('');
        expect(commands(fake.calls)).toEqual(whole ? ['http_open'] : ['http_open', 'http_cancel_body']);
      }
    },
  );

  it('an abort before anything is sent fails without touching the native side', async () => {
    const fake = fakeBridge({ status: 200 });
    globalThis.__KELVOR_HOST__ = fake.bridge;
    const controller = new AbortController();
    controller.abort();
    await expect(bridgeFetch('https://staff.example.test/x', { signal: controller.signal })).rejects.toThrow(CANCELLED);
    expect(fake.calls).toEqual([]);
  });

  it('an abort while waiting for status and headers cancels the request by its key, and a body that crossed it', async () => {
    const fake = fakeBridge({ status: 200, holdOpen: true });
    globalThis.__KELVOR_HOST__ = fake.bridge;
    const controller = new AbortController();
    const outcome = bridgeFetch('https://staff.example.test/x', { signal: controller.signal });
    await flush();
    controller.abort();
    await expect(outcome).rejects.toThrow(CANCELLED);
    const key = fake.calls[0]?.options?.headers?.['x-kelvor-send'];
    expect(fake.calls[1]).toMatchObject({ command: 'http_cancel_request', args: { key } });
    // The answer was already on its way with a body id: that body is let go too.
    fake.releaseOpen();
    await flush();
    expect(commands(fake.calls)).toEqual(['http_open', 'http_cancel_request', 'http_cancel_body']);
    expect(fake.calls[2]).toMatchObject({ args: { rid: 12 } });
  });

  it('an abort while the body is read cancels the body once and fails the read', async () => {
    const fake = fakeBridge({ status: 200, chunks: [utf8('a'), utf8('b')], holdRead: 1 });
    globalThis.__KELVOR_HOST__ = fake.bridge;
    const controller = new AbortController();
    const reply = await bridgeFetch('https://staff.example.test/x', { signal: controller.signal });
    const text = reply.text();
    await flush();
    controller.abort();
    await expect(text).rejects.toThrow(CANCELLED);
    fake.releaseRead();
    await flush();
    expect(commands(fake.calls).filter((c) => c === 'http_cancel_body')).toHaveLength(1);
  });

  it('a failed chunk read fails the body and cancels it natively', async () => {
    const fake = fakeBridge({ status: 200, chunks: [utf8('a')], failRead: 1 });
    globalThis.__KELVOR_HOST__ = fake.bridge;
    const reply = await bridgeFetch('https://staff.example.test/x');
    await expect(reply.text()).rejects.toThrow('connection reset');
    expect(commands(fake.calls).filter((c) => c === 'http_cancel_body')).toHaveLength(1);
  });

  it('chooseHttp takes the bridge inside the host and fetch outside', async () => {
    const outside = chooseHttp();
    const fake = fakeBridge({ status: 200, chunks: [utf8('{}')] });
    globalThis.__KELVOR_HOST__ = fake.bridge;
    const inside = chooseHttp();
    const reply = await inside('https://staff.example.test/api/staff/online', { method: 'POST', body: '{}' });
    expect(await reply.text()).toBe('{}');
    expect(commands(fake.calls)[0]).toBe('http_open');
    // The function chosen outside the host keeps using the web's own fetch.
    await expect(outside('http://127.0.0.1:1/unreachable')).rejects.toThrow();
    expect(commands(fake.calls).filter((c) => c === 'http_open')).toHaveLength(1);
  });
});
