import { isInHost } from '../api/host';
import { ConnectionLostDialog } from '../session/ConnectionLostDialog';
import { SignInScreen } from '../session/SignInScreen';
import { useSession } from '../session/SessionProvider';
import { Shell } from './Shell';
import { StatusBar, ThemeButton } from './StatusBar';
import { UpdateNotice } from './UpdateNotice';
import { useTheme } from './use-theme';
import { WhatsNewDialog } from './WhatsNewDialog';

/** Sign-in or the shell, the status bar below either, and the overlays of a signed-in user. */
export function AppRoot() {
  const { session, connection } = useSession();
  const { theme, toggle } = useTheme();
  const signedIn = session !== undefined;

  return (
    <div class="app">
      <div class="app-content">
        {/* Keyed by the sign-in, so every sign-in starts a fresh shell at Main. */}
        {signedIn ? <Shell key={session.token} /> : <SignInScreen />}
      </div>
      <StatusBar connection={signedIn ? connection : undefined}>
        <ThemeButton theme={theme} onToggle={toggle} />
      </StatusBar>
      {signedIn && (
        <>
          <ConnectionLostDialog />
          <WhatsNewDialog key={session.token} />
          {isInHost() && <UpdateNotice key={session.token} />}
        </>
      )}
    </div>
  );
}
