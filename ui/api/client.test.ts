import { afterEach, describe, expect, it, vi } from 'vitest';
import { createStaffApi, type StaffApi, type StaffFetch, type StaffRequest } from './client';
import { ApiError, NetworkError } from './errors';
import { messageFor } from './messages';

interface Sent {
  url: string;
  request: StaffRequest;
}

/** A fake HTTP function that records what it was given and answers with `status` and `body`. */
function recording(status = 200, body = '{}') {
  const sent: Sent[] = [];
  const fetch: StaffFetch = async (url, request) => {
    sent.push({ url, request });
    return { status, text: async () => body };
  };
  return { sent, fetch };
}

const BASE = 'https://staff.example.test';

describe('createStaffApi: requests', () => {
  const calls: [string, (api: StaffApi) => Promise<unknown>, string, unknown][] = [
    ['heartbeat', (api) => api.heartbeat('T'), 'heartbeat', {}],
    ['logout', (api) => api.logout('T'), 'logout', {}],
    ['logout forgetting', (api) => api.logout('T', 'D'.repeat(43)), 'logout', { deviceToken: 'D'.repeat(43) }],
    [
      'lookup',
      (api) => api.lookup('T', { name: 'Steve', page: 2, categories: ['chat'] }),
      'lookup',
      { name: 'Steve', page: 2, categories: ['chat'] },
    ],
    ['players', (api) => api.players('T', { query: '', limit: 20 }), 'players', { query: '', limit: 20 }],
    ['online', (api) => api.online('T'), 'online', {}],
    ['announce', (api) => api.announce('T', { chat: 'hi' }), 'announce', { chat: 'hi' }],
    ['announcements', (api) => api.announcements('T'), 'announcements', {}],
    [
      'map',
      (api) => api.map('T', { world: 'world', x: 1, z: -2, radius: 64 }),
      'map',
      { world: 'world', x: 1, z: -2, radius: 64 },
    ],
    ['job', (api) => api.job('T', 7), 'job', { id: 7 }],
    ['passReset', (api) => api.passReset('T', 'Alex'), 'passreset', { name: 'Alex' }],
    [
      'resetOrder',
      (api) => api.resetOrder('T', { atomicPassword: 'a', phrase: 'p', runAt: '2026-11-20T18:00', code: '123456' }),
      'reset',
      { atomicPassword: 'a', phrase: 'p', runAt: '2026-11-20T18:00', code: '123456' },
    ],
    ['resetStatus', (api) => api.resetStatus('T'), 'resetstatus', {}],
    ['resetCancel', (api) => api.resetCancel('T', 3), 'resetcancel', { id: 3 }],
  ];

  it.each(calls)('%s posts JSON with the bearer token to its endpoint', async (_name, call, endpoint, body) => {
    const { sent, fetch } = recording();
    await call(createStaffApi({ baseUrl: `${BASE}///`, fetch }));
    expect(sent).toHaveLength(1);
    const [{ url, request }] = sent as [Sent];
    expect(url).toBe(`${BASE}/api/staff/${endpoint}`);
    expect(request.method).toBe('POST');
    expect(request.headers).toEqual({ 'content-type': 'application/json', authorization: 'Bearer T' });
    expect(JSON.parse(request.body)).toEqual(body);
  });

  it('sends the two characters of an empty object for calls without payload', async () => {
    const { sent, fetch } = recording();
    const api = createStaffApi({ baseUrl: BASE, fetch });
    await api.heartbeat('T');
    await api.logout('T');
    await api.resetStatus('T');
    expect(sent.map((s) => s.request.body)).toEqual(['{}', '{}', '{}']);
  });

  it('signs in without an authorization header and leaves out fields without a value', async () => {
    const { sent, fetch } = recording();
    const api = createStaffApi({ baseUrl: BASE, fetch });
    await api.login({ name: 'Steve', password: ' pw ', code: undefined, deviceToken: null as unknown as undefined });
    const [{ request }] = sent as [Sent];
    expect(request.headers).toEqual({ 'content-type': 'application/json' });
    expect(request.body).toBe('{"name":"Steve","password":" pw "}');
  });

  it('leaves out null members of nested objects too', async () => {
    const { sent, fetch } = recording();
    await createStaffApi({ baseUrl: BASE, fetch }).announce('T', {
      title: 'Hi',
      subtitle: null as unknown as undefined,
      boss: { text: 'x', seconds: 5 },
    });
    expect((sent[0] as Sent).request.body).toBe('{"title":"Hi","boss":{"text":"x","seconds":5}}');
  });
});

describe('createStaffApi: replies', () => {
  const outcomes: [string, number, string, { record?: unknown; status?: number; code?: string }][] = [
    ['an object', 200, '{"a":1,"b":[2]}', { record: { a: 1, b: [2] } }],
    ['JSON null', 200, 'null', { record: {} }],
    ['a bare number', 200, '42', { record: {} }],
    ['a text', 200, '"yes"', { record: {} }],
    ['a list', 201, '[1,2]', { record: {} }],
    ['an empty body', 200, '', { status: 200, code: 'bad_response' }],
    ['204 without a body', 204, '', { status: 204, code: 'bad_response' }],
    ['an HTML 500', 500, '<html><body>Internal error</body></html>', { status: 500, code: 'bad_response' }],
    ['a 403 with a code', 403, '{"error":"FORBIDDEN"}', { status: 403, code: 'FORBIDDEN' }],
    ['an unknown code', 418, '{"error":"TEAPOT"}', { status: 418, code: 'TEAPOT' }],
    ['a failure without a code', 400, '{"message":"no"}', { status: 400, code: 'bad_response' }],
    ['a failure with a numeric code', 400, '{"error":5}', { status: 400, code: 'bad_response' }],
    ['a failure whose body is a list', 500, '["error"]', { status: 500, code: 'bad_response' }],
    ['a 199', 199, '{}', { status: 199, code: 'bad_response' }],
    ['a 300', 300, '{"error":"MOVED"}', { status: 300, code: 'MOVED' }],
  ];

  it.each(outcomes)('%s', async (_name, status, body, expected) => {
    const { fetch } = recording(status, body);
    const outcome = createStaffApi({ baseUrl: BASE, fetch }).online('T');
    if ('record' in expected) {
      await expect(outcome).resolves.toEqual(expected.record);
    } else {
      const failure = await outcome.catch((e: unknown) => e);
      expect(failure).toBeInstanceOf(ApiError);
      expect(failure).toMatchObject({ status: expected.status, code: expected.code });
      expect((failure as ApiError).message).toBe(`${expected.status} ${expected.code}`);
    }
  });

  it('gives the sentences the user reads for the failures that matter', async () => {
    const sentence = async (status: number, body: string) => {
      const failure = (await createStaffApi({ baseUrl: BASE, fetch: recording(status, body).fetch })
        .online('T')
        .catch((e: unknown) => e)) as ApiError;
      return messageFor(failure.code, failure.status);
    };
    expect(await sentence(500, '<html></html>')).toBe(
      'The server sent an answer the app could not read. Try again in a moment.',
    );
    expect(await sentence(403, '{"error":"FORBIDDEN"}')).toBe('Your rank may not do this.');
    expect(await sentence(418, '{"error":"TEAPOT"}')).toBe('Something went wrong (error 418). Try again.');
  });

  it.each([
    ['logout', (api: StaffApi) => api.logout('T')],
    ['resetCancel', (api: StaffApi) => api.resetCancel('T', 1)],
  ])('%s completes with nothing even when the reply has fields', async (_name, call) => {
    const { fetch } = recording(200, '{"ok":true,"id":1}');
    await expect(call(createStaffApi({ baseUrl: BASE, fetch }))).resolves.toBeUndefined();
  });
});

describe('createStaffApi: network failures and the time-out', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    ['a failure with a description', new TypeError('connection refused'), 'connection refused'],
    ['a failure without one', undefined, 'network error'],
    ['an empty description', new Error(''), 'network error'],
  ])('a request that fails with %s is a NetworkError', async (_name, failure, message) => {
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- a failure that is no Error is one of the cases
    const fetch: StaffFetch = () => Promise.reject(failure);
    const outcome = await createStaffApi({ baseUrl: BASE, fetch })
      .online('T')
      .catch((e: unknown) => e);
    expect(outcome).toBeInstanceOf(NetworkError);
    expect((outcome as NetworkError).message).toBe(message);
  });

  it('a body that cannot be read to its end is a NetworkError, not a bad reply', async () => {
    const fetch: StaffFetch = async () => ({ status: 200, text: () => Promise.reject(new Error('reset by peer')) });
    await expect(createStaffApi({ baseUrl: BASE, fetch }).online('T')).rejects.toThrow(NetworkError);
  });

  it('the time-out covers the body: headers after 14 s and a body 2 s later fail', async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const fetch: StaffFetch = (_url, request) => {
      signal = request.signal;
      return new Promise((resolve) =>
        setTimeout(
          () => resolve({ status: 200, text: () => new Promise((r) => setTimeout(() => r('{"ok":1}'), 2000)) }),
          14000,
        ),
      );
    };
    const outcome = createStaffApi({ baseUrl: BASE, fetch })
      .online('T')
      .catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(15000);
    const failure = await outcome;
    expect(failure).toBeInstanceOf(NetworkError);
    expect(signal?.aborted).toBe(true);
  });

  it('a reply within the time-out completes and leaves no timer behind', async () => {
    vi.useFakeTimers();
    const fetch: StaffFetch = () =>
      new Promise((resolve) => setTimeout(() => resolve({ status: 200, text: async () => '{"a":1}' }), 14999));
    const outcome = createStaffApi({ baseUrl: BASE, fetch }).online('T');
    await vi.advanceTimersByTimeAsync(14999);
    await expect(outcome).resolves.toEqual({ a: 1 });
    expect(vi.getTimerCount()).toBe(0);
  });

  it('honours a shorter time-out option', async () => {
    vi.useFakeTimers();
    const fetch: StaffFetch = () => new Promise(() => {});
    const outcome = createStaffApi({ baseUrl: BASE, fetch, timeoutMs: 100 })
      .online('T')
      .catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(100);
    expect(await outcome).toBeInstanceOf(NetworkError);
  });
});
