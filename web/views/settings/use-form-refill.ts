// Refilling a form from its loaded values without losing what the user types:
// a refetch (a window-focus refetch, or an invalidation) that brings the same
// values, or any refetch once a field has been edited, leaves the fields alone.
import { useCallback, useEffect, useRef } from "react";

export function useFormRefill<T>(loaded: T | undefined, fill: (value: T) => void, fingerprint: (value: T) => string) {
  const filledFrom = useRef<string | undefined>(undefined);
  const edited = useRef(false);
  const fillRef = useRef(fill);
  fillRef.current = fill;
  const fingerprintRef = useRef(fingerprint);
  fingerprintRef.current = fingerprint;

  useEffect(() => {
    if (loaded === undefined) return;
    const print = fingerprintRef.current(loaded);
    if (print === filledFrom.current || edited.current) return;
    filledFrom.current = print;
    fillRef.current(loaded);
  }, [loaded]);

  /** Call on every edit of a field. */
  const markEdited = useCallback(() => {
    edited.current = true;
  }, []);

  /** After a save: the fields take the saved values and count as unedited again. */
  const refill = useCallback((value: T) => {
    filledFrom.current = fingerprintRef.current(value);
    edited.current = false;
    fillRef.current(value);
  }, []);

  return { markEdited, refill };
}
