import { ApiError, NetworkError } from './errors';
import type {
  AnnouncementInput,
  AnnouncementsReply,
  Job,
  JobStarted,
  LoginReply,
  LoginRequest,
  LookupPage,
  LookupQuery,
  MapRequest,
  OnlineReport,
  Pass,
  PlayersQuery,
  PlayersReply,
  Profile,
  ResetOrderPlaced,
  ResetOrderRequest,
  ResetStatusReply,
} from './records';

/** What the client needs of an HTTP reply: its status and its body as text. */
export interface StaffReply {
  status: number;
  text(): Promise<string>;
}

export interface StaffRequest {
  method: 'POST';
  headers: Record<string, string>;
  body: string;
  signal: AbortSignal;
}

/** Sends one request; fails when it cannot be carried out or once the signal fired. */
export type StaffFetch = (url: string, request: StaffRequest) => Promise<StaffReply>;

export interface StaffApiOptions {
  baseUrl: string;
  fetch: StaffFetch;
  timeoutMs?: number;
}

export const DEFAULT_TIMEOUT_MS = 15000;

export interface StaffApi {
  login(request: LoginRequest): Promise<LoginReply>;
  heartbeat(token: string): Promise<Profile>;
  logout(token: string, deviceToken?: string): Promise<void>;
  lookup(token: string, query: LookupQuery): Promise<LookupPage>;
  players(token: string, query: PlayersQuery): Promise<PlayersReply>;
  online(token: string): Promise<OnlineReport>;
  announce(token: string, input: AnnouncementInput): Promise<JobStarted>;
  announcements(token: string): Promise<AnnouncementsReply>;
  map(token: string, request: MapRequest): Promise<JobStarted>;
  job(token: string, id: number): Promise<Job>;
  passReset(token: string, name: string): Promise<Pass>;
  resetOrder(token: string, order: ResetOrderRequest): Promise<ResetOrderPlaced>;
  resetStatus(token: string): Promise<ResetStatusReply>;
  resetCancel(token: string, id: number): Promise<void>;
}

type Reply = Record<string, unknown>;

/** JSON text of a request body; members without a value (undefined or null) are left out. */
export function requestBody(payload: object | undefined): string {
  if (payload === undefined) return '{}';
  return JSON.stringify(payload, function (this: unknown, _key, value: unknown) {
    return value === null && !Array.isArray(this) ? undefined : value;
  });
}

function isRecord(value: unknown): value is Reply {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function describe(failure: unknown): string | undefined {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  return undefined;
}

export function createStaffApi(options: StaffApiOptions): StaffApi {
  const baseUrl = options.baseUrl.replace(/\/+$/, '');
  const send = options.fetch;
  const timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;

  async function call(endpoint: string, payload?: object, token?: string): Promise<Reply> {
    const headers: Record<string, string> = { 'content-type': 'application/json' };
    if (token !== undefined) headers.authorization = `Bearer ${token}`;
    const body = requestBody(payload);

    const controller = new AbortController();
    // Rejects when the time-out fires, so a fetch that ignores the signal cannot outlast it.
    let rejectOnAbort: (reason: unknown) => void = () => {};
    const aborted = new Promise<never>((_, reject) => {
      rejectOnAbort = reject;
    });
    aborted.catch(() => {});
    const timer = setTimeout(() => {
      const reason = new Error(`timed out after ${timeoutMs} ms`);
      controller.abort(reason);
      rejectOnAbort(reason);
    }, timeoutMs);

    let status: number;
    let text: string;
    try {
      const reply = await Promise.race([
        send(`${baseUrl}/api/staff/${endpoint}`, { method: 'POST', headers, body, signal: controller.signal }),
        aborted,
      ]);
      status = reply.status;
      text = await Promise.race([reply.text(), aborted]);
    } catch (failure) {
      throw new NetworkError(describe(failure));
    } finally {
      clearTimeout(timer);
    }

    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new ApiError(status, 'bad_response');
    }
    const record = isRecord(parsed) ? parsed : {};
    if (status < 200 || status >= 300) {
      throw new ApiError(status, typeof record.error === 'string' ? record.error : 'bad_response');
    }
    return record;
  }

  const typed = <T>(reply: Promise<Reply>): Promise<T> => reply as Promise<unknown> as Promise<T>;
  const discard = async (reply: Promise<Reply>): Promise<void> => {
    await reply;
  };

  return {
    login: (request) => typed(call('login', request)),
    heartbeat: (token) => typed(call('heartbeat', undefined, token)),
    logout: (token, deviceToken) =>
      discard(call('logout', deviceToken === undefined ? undefined : { deviceToken }, token)),
    lookup: (token, query) => typed(call('lookup', query, token)),
    players: (token, query) => typed(call('players', query, token)),
    online: (token) => typed(call('online', undefined, token)),
    announce: (token, input) => typed(call('announce', input, token)),
    announcements: (token) => typed(call('announcements', undefined, token)),
    map: (token, request) => typed(call('map', request, token)),
    job: (token, id) => typed(call('job', { id }, token)),
    passReset: (token, name) => typed(call('passreset', { name }, token)),
    resetOrder: (token, order) => typed(call('reset', order, token)),
    resetStatus: (token) => typed(call('resetstatus', undefined, token)),
    resetCancel: (token, id) => discard(call('resetcancel', { id }, token)),
  };
}
