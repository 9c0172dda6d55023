import { useEffect, useRef } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import type { RunStore } from '../stores/runStore';

export interface RunState {
  runId: number;
  running: boolean;
  succeeded: boolean;
}

// Starts a run once per showing of a screen (or joins the one in flight), and on success moves
// on in place of this screen, but only while this screen is still the one shown.
export function useShownRun<S extends RunState>(
  store: RunStore<S>,
  start: () => number,
  ownPath: string,
  nextPath: string,
): { state: S; attached: boolean } {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const state = store.use();
  const shownRun = useRef<number | null>(null);

  useEffect(() => {
    if (shownRun.current !== null) return;
    shownRun.current = start();
    // Started once per showing, with what the screen holds now.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    // The router hands a new location on in a transition, so a run that finishes right after a
    // click on a link can render with the old path; the browser's own location has already
    // moved, and the user who left must not be pulled back.
    const shown = pathname === ownPath && window.location.pathname === ownPath;
    if (state.succeeded && state.runId === shownRun.current && shown) {
      navigate(nextPath, { replace: true });
    }
  }, [state, navigate, pathname, ownPath, nextPath]);

  // Before the effect has started or joined a run, a finished earlier run is not this showing's.
  const attached = shownRun.current !== null ? state.runId === shownRun.current : state.running;
  return { state, attached };
}
