import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { applyBackendSettings } from '../backend/settings';
import { desktopCommands } from '../desktop/desktopCommands';

// Only the organisation texts are kept for the screens; the backend part of the view (keys
// included) goes to the backend client and nowhere else.
export interface OrgTexts {
  orgName: string | null;
  orgSubtitle: string | null;
}

interface AppConfigState {
  config: OrgTexts | null;
  loading: boolean;
}

const AppConfigContext = createContext<AppConfigState>({ config: null, loading: true });

export function AppConfigProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<AppConfigState>({ config: null, loading: true });

  useEffect(() => {
    let live = true;
    (async () => {
      let config: OrgTexts | null = null;
      try {
        const view = await desktopCommands.getAppConfig();
        await applyBackendSettings(view);
        config = { orgName: view?.org_name ?? null, orgSubtitle: view?.org_subtitle ?? null };
      } catch {
        // One more silent attempt for the backend settings; the sidebar keeps its defaults.
        await applyBackendSettings();
      }
      if (live) setState({ config, loading: false });
    })();
    return () => {
      live = false;
    };
  }, []);

  if (state.loading) {
    return (
      <div className="full-spinner" role="status" aria-label="Loading">
        <div className="spinner-ring" />
      </div>
    );
  }
  return <AppConfigContext.Provider value={state}>{children}</AppConfigContext.Provider>;
}

export function useAppConfig(): AppConfigState {
  return useContext(AppConfigContext);
}
