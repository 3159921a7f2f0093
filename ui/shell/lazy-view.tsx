import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { useMounted } from '../lib/use-mounted';
import { Alert } from './Alert';
import { PendingPageHead } from './page-head';

/**
 * A view whose code is loaded the first time it is shown, so the start-up script carries only
 * the shell. Once loaded it renders at once on every later visit.
 */
export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  let loaded: ComponentType<P> | undefined;
  let pending: Promise<ComponentType<P>> | undefined;
  return function LazyView(props: P) {
    const mounted = useMounted();
    const [, setReady] = useState(false);
    const [failed, setFailed] = useState(false);
    useEffect(() => {
      if (loaded) return;
      pending ??= load();
      pending.then(
        (view) => {
          loaded = view;
          if (mounted.current) setReady(true);
        },
        () => {
          // The next visit tries again.
          pending = undefined;
          if (mounted.current) setFailed(true);
        },
      );
    }, [mounted]);
    if (loaded) {
      const View = loaded;
      return <View {...props} />;
    }
    // Until the code is in, or when it could not be fetched, the page still names itself.
    return (
      <>
        <PendingPageHead />
        {failed && (
          <Alert kind="error" title="Could not open the page">
            Something went wrong. Try again.
          </Alert>
        )}
      </>
    );
  };
}
