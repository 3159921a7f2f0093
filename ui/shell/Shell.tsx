import { House, Keyboard, LoaderCircle, LogOut, RotateCw } from 'lucide-preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { RankBadge } from '../badges/RankBadge';
import { whenForgotten } from '../session/device';
import { useSession } from '../session/SessionProvider';
import { Breadcrumbs } from './Breadcrumbs';
import { NavTrail } from './nav-trail';
import { pageIdentity, type MapPlace, type PlayerChoice } from './navigation';
import { PendingHeadContext, PendingPageHead } from './page-head';
import { PAGES } from './pages';
import { REFRESH_KEYS, SEARCH_KEYS, toolKeys } from './shortcuts';
import { ShortcutsDialog } from './ShortcutsDialog';
import { availableTools, toolIcon, toolTitle, type ToolId } from './tools';
import { focusWhenShown, useShortcuts } from './use-shortcuts';

/** The player picker's search field, where the search shortcut lands. */
const PLAYER_SEARCH_ID = 'player-search';

/** The signed-in layout: sidebar, top bar and the one page of the current crumb. */
export function Shell() {
  const { profile, device, refreshing, logout, refreshAll } = useSession();
  const [trail, setTrail] = useState(NavTrail.start);
  const [choice, setChoice] = useState<PlayerChoice | undefined>(undefined);
  const [place, setPlace] = useState<MapPlace | undefined>(undefined);

  const openTool = useCallback((id: ToolId) => setTrail(NavTrail.start().push(toolTitle(id), id)), []);
  const openPlayer = useCallback((next: PlayerChoice) => {
    setChoice(next);
    setTrail(NavTrail.start().push('Player Data', 'player-data').push(next.name, 'player'));
  }, []);
  const openMap = useCallback((next: MapPlace) => {
    setPlace(next);
    setTrail(NavTrail.start().push('Map', 'map'));
  }, []);
  const goTo = useCallback((index: number) => setTrail((old) => old.goTo(index)), []);
  const goMain = useCallback(() => setTrail(NavTrail.start()), []);

  // Worked out on every drawing, so a heartbeat's new capabilities show at once.
  const tools = profile ? availableTools(profile.capabilities) : [];
  const [showKeys, setShowKeys] = useState(false);
  const closeKeys = useCallback(() => setShowKeys(false), []);
  const stopWaiting = useRef(() => {});
  useEffect(() => () => stopWaiting.current(), []);
  useShortcuts({
    tools: tools.map((tool) => tool.id),
    canGoBack: trail.canGoBack(),
    onRefresh: refreshAll,
    onOpen: openTool,
    onSearch: () => {
      openTool('player-data');
      stopWaiting.current();
      stopWaiting.current = focusWhenShown(PLAYER_SEARCH_ID);
    },
    onBack: () => setTrail((old) => old.goTo(old.items().length - 2)),
    onHelp: () => setShowKeys(true),
  });

  if (!profile) return null;

  const view = trail.current().view;
  const section = trail.items()[1]?.view;
  const identity = pageIdentity(view, choice, place);
  const page =
    view === 'player' && !choice
      ? null
      : PAGES[view]({ tools, onOpen: openTool, onPlayer: openPlayer, onMap: openMap, initial: place, choice });
  // Until a page's own code is there (not written, or its chunk still loading), the page area
  // shows the crumb's title and the catalogue's line rather than nothing.
  const head = { title: trail.current().label, description: tools.find((tool) => tool.id === view)?.description };
  const pending = (page === null || page === undefined) && (view !== 'player' || choice !== undefined);

  return (
    <div class="shell">
      <aside class="sidebar">
        <div class="brand">
          <img src="/logo.png" alt="" width={20} />
          <span>Kelvor Manager</span>
        </div>
        <nav class="sidebar-nav" aria-label="Tools">
          <button
            type="button"
            class={view === 'main' ? 'nav-item active' : 'nav-item'}
            aria-current={view === 'main' ? 'page' : undefined}
            onClick={goMain}
          >
            <House size={16} aria-hidden="true" />
            <span>Main</span>
          </button>
          <div class="nav-heading">Tools</div>
          {tools.map((tool) => {
            const Icon = toolIcon(tool.id);
            const active = section === tool.id;
            return (
              <button
                key={tool.id}
                type="button"
                class={active ? 'nav-item active' : 'nav-item'}
                aria-current={active ? 'page' : undefined}
                title={`${tool.title} (${toolKeys(tool.id)}${tool.id === 'player-data' ? `; player search: ${SEARCH_KEYS}` : ''})`}
                aria-keyshortcuts={toolKeys(tool.id)}
                onClick={() => openTool(tool.id)}
              >
                <Icon size={16} aria-hidden="true" />
                <span>{tool.title}</span>
              </button>
            );
          })}
        </nav>
        <div class="sidebar-keys">
          <button
            type="button"
            class="nav-item"
            title="Keyboard shortcuts (?)"
            aria-keyshortcuts="?"
            onClick={() => setShowKeys(true)}
          >
            <Keyboard size={16} aria-hidden="true" />
            <span>Keyboard shortcuts</span>
          </button>
        </div>
        <div class="sidebar-foot">
          <strong class="who">{profile.name}</strong>
          <div>
            <RankBadge rank={profile.rank} />
          </div>
          {device && (
            <p class="device-line muted">
              Device remembered, forgotten {whenForgotten(device, Date.now())}.{' '}
              <button type="button" class="link" onClick={() => void logout({ forgetDevice: true })}>
                Forget it now
              </button>
            </p>
          )}
        </div>
      </aside>
      <div class="workspace">
        <header class="top-bar">
          <Breadcrumbs crumbs={trail.items()} onGo={goTo} />
          <div class="top-actions">
            <button
              type="button"
              class="quiet"
              aria-label="Refresh"
              title={`Refresh the data and check the connection (${REFRESH_KEYS})`}
              aria-keyshortcuts="Control+R F5"
              disabled={refreshing}
              onClick={refreshAll}
            >
              {refreshing ? (
                <LoaderCircle class="spin" size={16} aria-hidden="true" />
              ) : (
                <RotateCw size={16} aria-hidden="true" />
              )}
              <span>Refresh</span>
            </button>
            <button type="button" class="quiet" onClick={() => void logout()}>
              <LogOut size={16} aria-hidden="true" />
              <span>Log out</span>
            </button>
          </div>
        </header>
        <main class="page-area">
          {/* A new key discards the old page with its state; the same key keeps it. */}
          <div class="page" key={identity}>
            <PendingHeadContext.Provider value={head}>
              {pending ? <PendingPageHead /> : page}
            </PendingHeadContext.Provider>
          </div>
        </main>
      </div>
      {showKeys && <ShortcutsDialog tools={tools} onClose={closeKeys} />}
    </div>
  );
}
