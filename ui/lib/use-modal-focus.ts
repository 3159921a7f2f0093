import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select, textarea, [tabindex]:not([tabindex="-1"])';

/**
 * While a modal box is open, keyboard focus starts on `first` (or its first control), Tab
 * cycles inside the box, and focus goes back where it was when the box closes.
 */
export function useModalFocus(box: RefObject<HTMLElement>, open: boolean, first?: RefObject<HTMLElement>): void {
  useEffect(() => {
    const element = box.current;
    if (!open || !element) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : undefined;
    // Without scrolling: a box taller than the window would otherwise open scrolled to the control.
    (first?.current ?? element.querySelector<HTMLElement>(FOCUSABLE) ?? element).focus({ preventScroll: true });

    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Tab') return;
      const controls = [...element.querySelectorAll<HTMLElement>(FOCUSABLE)];
      const head = controls[0];
      const tail = controls[controls.length - 1];
      if (!head || !tail) return event.preventDefault();
      const inside = element.contains(document.activeElement);
      if (event.shiftKey && (document.activeElement === head || !inside)) {
        event.preventDefault();
        tail.focus();
      } else if (!event.shiftKey && (document.activeElement === tail || !inside)) {
        event.preventDefault();
        head.focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      if (before?.isConnected) before.focus();
    };
  }, [open, box, first]);
}
