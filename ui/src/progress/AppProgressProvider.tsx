import { createContext, useContext, useEffect, useMemo, useReducer, useRef, type ReactNode } from 'react';
import type { RawEmail } from '../desktop/types';
import { progressReducer } from './reducer';
import { loadProgress, removeProgress, saveProgress } from './storage';
import type { AppProgress, ConnectedAccount, PellucorResult, Profile } from './types';

// Operations work on the latest state, never on a copy captured when a long call began, and
// they stay valid after the screen that started the call is gone: a fetch that finishes late
// still lands.
export interface ProgressOperations {
  setProfile(profile: Profile): void;
  addConnectedAccount(account: ConnectedAccount): void;
  removeConnectedAccount(email: string): void;
  addEmails(emails: RawEmail[]): void;
  setProjectId(id: string | null): void;
  setBuildComplete(flag: boolean): void;
  setPellucorResult(result: PellucorResult | null): void;
  clearPellucorResult(): void;
  reset(): void;
}

export type AppProgressValue = AppProgress & ProgressOperations;

const AppProgressContext = createContext<AppProgressValue | null>(null);

export function AppProgressProvider({ children }: { children: ReactNode }) {
  const [state, dispatch] = useReducer(progressReducer, undefined, loadProgress);
  const resetting = useRef(false);

  const operations = useMemo<ProgressOperations>(
    () => ({
      setProfile: (profile) => dispatch({ type: 'setProfile', profile }),
      addConnectedAccount: (account) => dispatch({ type: 'addConnectedAccount', account }),
      removeConnectedAccount: (email) => dispatch({ type: 'removeConnectedAccount', email }),
      addEmails: (emails) => dispatch({ type: 'addEmails', emails }),
      setProjectId: (projectId) => dispatch({ type: 'setProjectId', projectId }),
      setBuildComplete: (flag) => dispatch({ type: 'setBuildComplete', flag }),
      setPellucorResult: (result) => dispatch({ type: 'setPellucorResult', result }),
      clearPellucorResult: () => dispatch({ type: 'setPellucorResult', result: null }),
      reset: () => {
        resetting.current = true;
        dispatch({ type: 'reset' });
      },
    }),
    [],
  );

  useEffect(() => {
    if (resetting.current) {
      resetting.current = false;
      removeProgress();
      return;
    }
    saveProgress(state);
  }, [state]);

  const value = useMemo(() => ({ ...state, ...operations }), [state, operations]);
  return <AppProgressContext.Provider value={value}>{children}</AppProgressContext.Provider>;
}

export function useAppProgress(): AppProgressValue {
  const value = useContext(AppProgressContext);
  if (!value) throw new Error('useAppProgress must be used within AppProgressProvider');
  return value;
}
