import './map.css';
import { LoaderCircle, MapIcon, RotateCw } from 'lucide-preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import type { MapPicture } from '../../api/records';
import { intervalTimer } from '../../lib/timer';
import { useMounted } from '../../lib/use-mounted';
import { useSession } from '../../session/SessionProvider';
import { Alert } from '../../shell/Alert';
import type { MapPlace } from '../../shell/navigation';
import { drawMap } from './map-draw';
import {
  blockAt,
  blockReadout,
  halfWidthChoices,
  initialFields,
  LIVE_INTERVAL_MS,
  mapCaption,
  mapRequest,
  mapScale,
  markerOffset,
  markerTooltip,
  NOT_WHOLE,
  wholeText,
  worldChoices,
  type MapFields,
} from './map-logic';

const DRAWING_REASON = 'A map is being drawn; Draw is back when it is done.';

export type MapViewProps = { initial: MapPlace | undefined };

/** A picture of the ground around a place, drawn by the service as a job, with the players on it. */
export function MapView({ initial }: MapViewProps) {
  const { run, refreshKey } = useSession();
  const mounted = useMounted();
  const [fields, setFields] = useState<MapFields>(() => initialFields(initial));
  const latestFields = useRef(fields);
  latestFields.current = fields;
  const [live, setLive] = useState(false);
  const [picture, setPicture] = useState<MapPicture | undefined>(undefined);
  const [drawing, setDrawing] = useState(false);
  // Tested and set in one step, so a second draw cannot slip in before the state is drawn.
  const drawingNow = useRef(false);
  const [error, setError] = useState<string | undefined>(undefined);
  // Kept as an offset, so the readout follows a new picture under a pointer that has not moved.
  const [pointer, setPointer] = useState<{ x: number; y: number; keys?: boolean } | undefined>(undefined);

  const draw = useCallback(async () => {
    const request = mapRequest(latestFields.current);
    if (!request) {
      setError(NOT_WHOLE);
      return;
    }
    if (drawingNow.current) return;
    drawingNow.current = true;
    setDrawing(true);
    setError(undefined);
    const outcome = await drawMap(request, {
      order: (body) => run((api, token) => api.map(token, body)),
      job: (id) => run((api, token) => api.job(token, id)),
      active: () => mounted.current,
    });
    drawingNow.current = false;
    if (!mounted.current) return;
    if (outcome.kind === 'picture') setPicture(outcome.picture);
    if (outcome.kind === 'error') setError(outcome.message);
    setDrawing(false);
  }, [run, mounted]);

  // Opened at a place: draw at once, and again on every Refresh. Another place opens the page
  // anew (see pageIdentity), so whether there is one never changes while it shows.
  const atPlace = initial !== undefined;
  useEffect(() => {
    if (atPlace) void draw();
  }, [refreshKey, atPlace, draw]);

  // Live: any change of the place starts the 15 seconds anew.
  useEffect(
    () => (live ? intervalTimer.every(LIVE_INTERVAL_MS, () => void draw()) : undefined),
    [live, fields.world, fields.xText, fields.zText, fields.heightText, fields.halfWidth, draw],
  );

  const change = <K extends keyof MapFields>(key: K, value: MapFields[K]) =>
    setFields((old) => ({ ...old, [key]: value }));

  const scale = mapScale(picture?.size);
  const side = picture ? picture.size * scale : 0;
  const block = picture && pointer ? blockAt(picture, scale, pointer.x, pointer.y) : undefined;

  const pointerAt = (event: MouseEvent) => {
    const area = event.currentTarget as HTMLElement;
    const rect = area.getBoundingClientRect();
    const x = event.clientX - rect.left;
    const y = event.clientY - rect.top;
    return x >= 0 && y >= 0 && x < side && y < side ? { x, y } : undefined;
  };

  const take = (at: { x: number; y: number }) => {
    if (!picture) return;
    const taken = blockAt(picture, scale, at.x, at.y);
    setFields((old) => ({ ...old, xText: wholeText(taken.x), zText: wholeText(taken.z) }));
  };

  // The keyboard's way to point: arrows move a block at a time (with Shift, eight), Enter takes it.
  const onKey = (event: KeyboardEvent) => {
    const step = (event.shiftKey ? 8 : 1) * scale;
    const moves: Record<string, [number, number]> = {
      ArrowLeft: [-step, 0],
      ArrowRight: [step, 0],
      ArrowUp: [0, -step],
      ArrowDown: [0, step],
    };
    const centre = { x: Math.floor(side / 2), y: Math.floor(side / 2) };
    const from = pointer ?? centre;
    if (event.key in moves) {
      event.preventDefault();
      const [dx, dy] = moves[event.key]!;
      const clamp = (v: number) => Math.min(side - 1, Math.max(0, v));
      setPointer({ x: clamp(from.x + dx), y: clamp(from.y + dy), keys: true });
    } else if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      setPointer({ ...from, keys: true });
      take(from);
    }
  };

  return (
    <section class="map-view">
      <header class="page-head">
        <h1>Map</h1>
        <p class="muted">
          The ground around a place, one pixel for a block, shaded by the height. Only parts of the world that already
          exist are drawn. Click the map to take a place into the fields.
        </p>
      </header>

      <form
        class="map-form"
        onSubmit={(event) => {
          event.preventDefault();
          void draw();
        }}
        // Enter in a field draws even while the Draw button is disabled: a form whose submit
        // button is disabled ignores Enter, and the whole-number check must still answer it.
        onKeyDown={(event) => {
          const target = event.target;
          if (event.key !== 'Enter' || !(target instanceof HTMLInputElement) || target.type !== 'text') return;
          event.preventDefault();
          void draw();
        }}
      >
        <label class="field">
          <span>World</span>
          <select value={fields.world} onChange={(e) => change('world', e.currentTarget.value)}>
            {worldChoices(fields.world).map((choice) => (
              <option key={choice.value} value={choice.value}>
                {choice.label}
              </option>
            ))}
          </select>
        </label>
        <CoordinateField label="X" value={fields.xText} onInput={(text) => change('xText', text)} />
        <CoordinateField label="Z" value={fields.zText} onInput={(text) => change('zText', text)} />
        {fields.world === 'world_nether' && (
          <CoordinateField label="Height" value={fields.heightText} onInput={(text) => change('heightText', text)} />
        )}
        <label class="field">
          <span>Half width</span>
          <select value={String(fields.halfWidth)} onChange={(e) => change('halfWidth', Number(e.currentTarget.value))}>
            {halfWidthChoices(fields.halfWidth).map((blocks) => (
              <option key={blocks} value={String(blocks)}>
                {blocks} blocks
              </option>
            ))}
          </select>
        </label>
        <button
          type="submit"
          class="primary map-draw"
          disabled={drawing}
          title={drawing ? DRAWING_REASON : undefined}
          aria-describedby={drawing ? 'map-draw-reason' : undefined}
        >
          {drawing ? (
            <LoaderCircle class="spin" size={16} aria-hidden="true" />
          ) : (
            <RotateCw size={16} aria-hidden="true" />
          )}
          <span>Draw</span>
        </button>
        {drawing && (
          <span id="map-draw-reason" class="visually-hidden">
            {DRAWING_REASON}
          </span>
        )}
        <div class="check map-live">
          <label>
            <input
              type="checkbox"
              checked={live}
              aria-describedby="map-live-hint"
              onChange={(e) => setLive(e.currentTarget.checked)}
            />
            <span>Live</span>
          </label>
          <span id="map-live-hint" class="muted map-live-hint">
            Draws again every 15 s
          </span>
        </div>
      </form>

      {error && (
        <Alert kind="error" title="The map was not drawn">
          {error}
        </Alert>
      )}

      {!picture && (
        // Holds the place where the picture will be, so the page does not end in a bare field.
        <div class="map-empty">
          {drawing ? (
            <p class="muted map-waiting">
              <LoaderCircle class="spin" size={14} aria-hidden="true" /> Drawing… this takes a few seconds.
            </p>
          ) : (
            <>
              <MapIcon size={28} aria-hidden="true" />
              <p>Nothing is drawn yet.</p>
              <p class="muted">Choose a world and a place, then press Draw. A click on the map takes a place.</p>
            </>
          )}
        </div>
      )}

      {picture && (
        <figure class="map-figure">
          <figcaption class="muted map-caption">
            {mapCaption(picture)}
            {block && (
              <>
                {' · '}
                <span class="mono map-readout">{blockReadout(block)}</span>
              </>
            )}
          </figcaption>
          {/* Only the keyboard's block is read out as it moves; the mouse's would speak on every move. */}
          <span class="visually-hidden" aria-live="polite">
            {block && pointer?.keys ? blockReadout(block) : ''}
          </span>
          {/* Pointing reads out a block and a click takes it into X and Z. */}
          <div
            class="map-area"
            role="application"
            aria-label="Map: the arrow keys pick a block, Enter takes it into X and Z"
            tabIndex={0}
            style={{ width: `${side}px`, height: `${side}px` }}
            onMouseMove={(event) => setPointer(pointerAt(event))}
            onMouseLeave={() => setPointer(undefined)}
            onBlur={() => setPointer((old) => (old?.keys ? undefined : old))}
            onKeyDown={onKey}
            onClick={(event) => {
              const at = pointerAt(event);
              if (at) take(at);
            }}
          >
            <img
              class="map-image"
              src={`data:image/png;base64,${picture.png}`}
              width={side}
              height={side}
              alt={`Map of ${picture.world}`}
              draggable={false}
            />
            {block && pointer?.keys && (
              <div
                class="map-cursor"
                aria-hidden="true"
                style={{
                  left: `${(block.x - picture.x0) * scale}px`,
                  top: `${(block.z - picture.z0) * scale}px`,
                  width: `${scale}px`,
                  height: `${scale}px`,
                }}
              />
            )}
            {Array.isArray(picture.players) && picture.players.length > 0 && (
              <ul class="map-markers" aria-label="Players on the map">
                {picture.players.map((player) => {
                  const at = markerOffset(picture, scale, player);
                  return (
                    <li
                      key={player.name}
                      class="map-marker"
                      style={{ left: `${at.left}px`, top: `${at.top}px` }}
                      title={markerTooltip(player)}
                    >
                      <span class="map-marker-dot" aria-hidden="true" />
                      <span class="map-marker-name">{player.name}</span>
                    </li>
                  );
                })}
              </ul>
            )}
          </div>
        </figure>
      )}
    </section>
  );
}

interface CoordinateFieldProps {
  label: string;
  value: string;
  onInput: (text: string) => void;
}

/** A whole-number coordinate typed as text, so that a half-typed "-" stays as typed. */
function CoordinateField({ label, value, onInput }: CoordinateFieldProps) {
  return (
    <label class="field">
      <span>{label}</span>
      <input
        type="text"
        class="mono coordinate"
        inputMode="numeric"
        value={value}
        onInput={(e) => onInput(e.currentTarget.value)}
      />
    </label>
  );
}
