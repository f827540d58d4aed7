// A control that disables itself while the work it started runs drops the
// focus (a disabled button cannot hold it). This gives it back once the
// control is enabled again, unless the user has moved on meanwhile.
import { useCallback, useEffect, useLayoutEffect, useRef } from "react";

export function useFocusReturn<T extends HTMLElement>(disabled: boolean) {
  const ref = useRef<T>(null);
  const pending = useRef(false);
  /** Call as the control starts its work: remembers whether it had the focus. */
  const remember = useCallback(() => {
    pending.current = ref.current !== null && document.activeElement === ref.current;
  }, []);
  // A control disabled while it holds the focus (a second pass of the same
  // work, say) gets it back as well.
  useLayoutEffect(() => {
    if (disabled && ref.current !== null && document.activeElement === ref.current) pending.current = true;
  }, [disabled]);
  useEffect(() => {
    if (disabled || !pending.current) return;
    pending.current = false;
    const active = document.activeElement;
    if (ref.current && (active === null || active === document.body || active === ref.current)) ref.current.focus();
  }, [disabled]);
  return { ref, remember };
}
