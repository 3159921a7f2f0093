import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useRef, useState } from 'preact/hooks';
import { readBadgeCache, runPackCheck, type BadgeTable, type PackSource } from './pack';

export type { BadgeTable } from './pack';

const EMPTY: BadgeTable = Object.freeze({});
const BadgeContext = createContext<BadgeTable>(EMPTY);

// One check per start: the start-up builds one pack source, and a provider mounted again
// with the same source does not ask the service a second time.
const checked = new WeakSet<PackSource>();

export interface BadgeProviderProps {
  /** Without a source (in tests of other components) the cached badges are all there is. */
  source?: PackSource;
  /** The pack check to run; tests wrap it to know when it has finished. */
  check?: typeof runPackCheck;
  children?: ComponentChildren;
}

/**
 * Holds the badge table for every badge below it: the cached pictures at once, then those
 * of a new pack once the background check has found and verified one.
 */
export function BadgeProvider({ source, check = runPackCheck, children }: BadgeProviderProps) {
  const [table, setTable] = useState<BadgeTable>(() => readBadgeCache()?.images ?? EMPTY);
  // A source is checked once, so a check handed over later would never run: the first one is used.
  const firstCheck = useRef(check);

  useEffect(() => {
    if (!source || checked.has(source)) return;
    checked.add(source);
    let current = true;
    void firstCheck.current(source, { isCurrent: () => current, show: setTable });
    return () => {
      current = false;
    };
  }, [source]);

  return <BadgeContext.Provider value={table}>{children}</BadgeContext.Provider>;
}

export function useBadges(): BadgeTable {
  return useContext(BadgeContext);
}

export { BadgeContext };
