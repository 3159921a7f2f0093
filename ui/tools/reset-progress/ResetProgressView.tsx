import './reset-progress.css';
import { LoaderCircle } from 'lucide-preact';
import { useRef, useState } from 'preact/hooks';
import type { ResetOrderPlaced } from '../../api/records';
import { useMounted } from '../../lib/use-mounted';
import { useSession } from '../../session/SessionProvider';
import { Alert } from '../../shell/Alert';
import { failureMessage } from '../common/failure';
import { useServiceCall } from '../common/use-service-call';
import {
  afterPlacing,
  CODE_LENGTH,
  EMPTY_RESET_FORM,
  isReady,
  notReadyReason,
  orderRequest,
  statusLabel,
  warsawTime,
  type ResetForm,
} from './reset-order';

export function ResetProgressView() {
  const { run } = useSession();
  const mounted = useMounted();
  const [form, setForm] = useState<ResetForm>(EMPTY_RESET_FORM);
  const [placing, setPlacing] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const [placed, setPlaced] = useState<ResetOrderPlaced | undefined>(undefined);
  // A failed load is silent: the list stays as it was.
  const orders = useServiceCall((api, token) => api.resetStatus(token), { newestOnly: true });

  const ready = isReady(form) && !placing;
  const notReady = placing ? 'The order is being placed.' : notReadyReason(form);
  const change = (key: keyof ResetForm) => (event: { currentTarget: HTMLInputElement }) => {
    const value = event.currentTarget.value;
    setForm((old) => ({ ...old, [key]: value }));
  };

  const place = async () => {
    if (!ready) return;
    setPlacing(true);
    setError(undefined);
    setPlaced(undefined);
    try {
      const reply = await run((api, token) => api.resetOrder(token, orderRequest(form)));
      if (!mounted.current) return;
      setPlaced(reply);
      setForm(afterPlacing);
      orders.reload();
    } catch (failure) {
      if (mounted.current) setError(failureMessage(failure));
    } finally {
      if (mounted.current) setPlacing(false);
    }
  };

  // One cancel per order at a time: a double click would send a second one, which the service
  // refuses once the first has gone through.
  const cancelling = useRef(new Set<number>());
  const [cancelBusy, setCancelBusy] = useState<ReadonlySet<number>>(new Set());
  const cancel = async (id: number) => {
    if (cancelling.current.has(id)) return;
    cancelling.current.add(id);
    setCancelBusy(new Set(cancelling.current));
    try {
      await run((api, token) => api.resetCancel(token, id));
      if (mounted.current) orders.reload();
    } catch (failure) {
      if (mounted.current) setError(failureMessage(failure));
    } finally {
      cancelling.current.delete(id);
      if (mounted.current) setCancelBusy(new Set(cancelling.current));
    }
  };

  const list = orders.reply?.orders ?? [];

  return (
    <div class="reset-progress">
      <header class="page-head">
        <h1>Reset Progress</h1>
        <p class="muted">
          Orders a reset of the progress of every player. The world stays. Nothing is erased from here: the owner runs
          the order on the server side.
        </p>
      </header>
      <Alert kind="warning" title="This cannot be taken back once it runs">
        You need the atomic password, the exact date, the confirmation phrase and a one-time code made by the owner.
      </Alert>
      <form
        class="reset-form"
        onSubmit={(event) => {
          event.preventDefault();
          void place();
        }}
      >
        <div class="reset-fields">
          <label class="field">
            <span>Atomic password</span>
            <input type="password" autocomplete="off" value={form.atomicPassword} onInput={change('atomicPassword')} />
          </label>
          <label class="field">
            <span>Date and time of the reset (Warsaw time)</span>
            <input
              type="text"
              class="mono"
              placeholder="2026-11-20T18:00"
              spellcheck={false}
              autocomplete="off"
              value={form.runAt}
              onInput={change('runAt')}
            />
          </label>
          <label class="field">
            <span>Confirmation phrase</span>
            <input type="text" autocomplete="off" spellcheck={false} value={form.phrase} onInput={change('phrase')} />
          </label>
          <label class="field">
            <span>One-time code (6 digits)</span>
            <input
              type="text"
              class="mono"
              inputMode="numeric"
              maxLength={CODE_LENGTH}
              autocomplete="off"
              value={form.code}
              onInput={change('code')}
            />
          </label>
        </div>
        <div class="reset-place">
          <button
            type="submit"
            class="primary"
            disabled={!ready}
            title={notReady}
            aria-describedby={notReady === undefined ? undefined : 'reset-place-reason'}
          >
            {placing && <LoaderCircle class="spin" size={16} aria-hidden="true" />}
            <span>Place the reset order</span>
          </button>
          {notReady !== undefined && (
            <span id="reset-place-reason" class="visually-hidden">
              {notReady}
            </span>
          )}
        </div>
      </form>
      {error !== undefined && (
        <Alert kind="error" title="The order was not placed">
          {error}
        </Alert>
      )}
      {placed && (
        <Alert kind="success" title={`Order #${placed.id} is placed`}>
          It is set for {warsawTime(placed.runAt)} (Warsaw time) and waits until the owner runs it.
        </Alert>
      )}
      <section class="reset-orders" aria-labelledby="reset-orders-heading">
        <h2 id="reset-orders-heading" class="section-title">
          Open orders
        </h2>
        {list.length === 0 ? (
          <p class="empty">No open orders.</p>
        ) : (
          <div class="table-wrap">
            <table class="data-table reset-table">
              <thead>
                <tr>
                  <th scope="col">#</th>
                  <th scope="col">Status</th>
                  <th scope="col">Set for (Warsaw)</th>
                  <th scope="col">
                    <span class="visually-hidden">Actions</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {list.map((order) => (
                  <tr key={order.id}>
                    <td class="mono">{order.id}</td>
                    <td>
                      <span class="tag">{statusLabel(order.status)}</span>
                    </td>
                    <td>{warsawTime(order.runAt)}</td>
                    <td class="actions">
                      {order.status === 'pending' && (
                        <button
                          type="button"
                          aria-label={`Cancel order ${order.id}`}
                          aria-busy={cancelBusy.has(order.id) || undefined}
                          onClick={() => void cancel(order.id)}
                        >
                          {cancelBusy.has(order.id) && <LoaderCircle class="spin" size={14} aria-hidden="true" />}
                          Cancel
                        </button>
                      )}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </section>
    </div>
  );
}
