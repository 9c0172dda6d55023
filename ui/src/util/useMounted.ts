import { useEffect, useRef } from 'react';

// Whether the screen is still shown: results of long calls update the app progress in any case
// but a screen's own state only while it is mounted.
export function useMounted(): { readonly current: boolean } {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
