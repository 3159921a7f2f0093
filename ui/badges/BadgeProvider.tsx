import { createContext, type ComponentChildren } from 'preact';
import { useContext } from 'preact/hooks';

/** Rank id to `data:image/png;base64,...` picture. */
export type BadgeTable = Readonly<Record<string, string>>;

const EMPTY: BadgeTable = Object.freeze({});
const BadgeContext = createContext<BadgeTable>(EMPTY);

export interface BadgeProviderProps {
  children?: ComponentChildren;
}

/** Holds the badge table for every badge below it. The pack check fills it in. */
export function BadgeProvider({ children }: BadgeProviderProps) {
  return <BadgeContext.Provider value={EMPTY}>{children}</BadgeContext.Provider>;
}

export function useBadges(): BadgeTable {
  return useContext(BadgeContext);
}

export { BadgeContext };
