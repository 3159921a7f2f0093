import type { ComponentChildren } from 'preact';
import { CircleCheck, CircleX, Info, TriangleAlert, type LucideIcon } from 'lucide-preact';

export type AlertKind = 'error' | 'success' | 'warning' | 'info';

const ICONS: Record<AlertKind, LucideIcon> = {
  error: CircleX,
  success: CircleCheck,
  warning: TriangleAlert,
  info: Info,
};

export interface AlertProps {
  kind: AlertKind;
  title: string;
  children?: ComponentChildren;
}

/** The message box of every screen. Errors and warnings interrupt; the rest wait their turn. */
export function Alert({ kind, title, children }: AlertProps) {
  const Icon = ICONS[kind];
  const urgent = kind === 'error' || kind === 'warning';
  const hasBody = children !== undefined && children !== null && children !== false && children !== '';
  return (
    <div class={`alert alert-${kind}`} role={urgent ? 'alert' : 'status'} aria-live={urgent ? 'assertive' : 'polite'}>
      {/* Drawn filled: the shape takes the text colour, its mark the background's. */}
      <Icon class="alert-icon" size={20} fill="currentColor" stroke="var(--bg)" aria-hidden="true" />
      <div class="alert-text">
        <div class="alert-title">{title}</div>
        {hasBody && <div class="alert-body">{children}</div>}
      </div>
    </div>
  );
}
