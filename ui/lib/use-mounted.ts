import { useEffect, useRef, type MutableRef } from 'preact/hooks';

/**
 * True while the component is on screen. Work that finishes after the component went checks it
 * and drops its result instead of setting state on a dead component.
 */
export function useMounted(): MutableRef<boolean> {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
