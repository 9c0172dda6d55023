import { desktopCommands } from '../desktop/desktopCommands';
import type { AppConfigView } from '../desktop/types';

// Where the page's backend is and with which keys: the build's values, overridden once at start
// by the desktop's configuration view. Held in memory only; keys never reach the screen, the
// console or storage.
export interface BackendSettings {
  mode: string;
  apiUrl: string;
  apiKey: string;
  runpodEndpointId: string;
  runpodApiKey: string;
  runpodApiBase: string;
}

const DEFAULT_API_URL = 'http://localhost:8000/api/v1';

function buildSettings(): BackendSettings {
  const env = import.meta.env;
  return {
    mode: env.VITE_BACKEND_MODE || 'pod',
    apiUrl: env.VITE_API_URL || DEFAULT_API_URL,
    apiKey: env.VITE_API_KEY || '',
    runpodEndpointId: env.VITE_RUNPOD_ENDPOINT_ID || '',
    runpodApiKey: env.VITE_RUNPOD_API_KEY || '',
    runpodApiBase: env.VITE_RUNPOD_API_BASE || '',
  };
}

let settings: BackendSettings = buildSettings();

export function backendSettings(): Readonly<BackendSettings> {
  return settings;
}

// For tests: start again from the build's values, optionally changed.
export function resetBackendSettings(overrides: Partial<BackendSettings> = {}): void {
  settings = { ...buildSettings(), ...overrides };
}

export function applyViewToSettings(view: AppConfigView): void {
  const keep = (value: string | null | undefined, current: string) =>
    typeof value === 'string' && value !== '' ? value : current;
  settings = {
    ...settings,
    mode: typeof view.backend_mode === 'string' ? view.backend_mode : settings.mode,
    apiUrl: typeof view.api_url === 'string' ? view.api_url : settings.apiUrl,
    runpodEndpointId: keep(view.runpod_endpoint_id, settings.runpodEndpointId),
    runpodApiKey: keep(view.runpod_api_key, settings.runpodApiKey),
    apiKey: keep(view.api_key, settings.apiKey),
  };
}

// Applies the configuration view; without one it asks the desktop for it. Never throws.
export async function applyBackendSettings(view?: AppConfigView | null): Promise<AppConfigView | undefined> {
  try {
    const v = view ?? (await desktopCommands.getAppConfig());
    if (!v || typeof v !== 'object') return undefined;
    applyViewToSettings(v);
    return v;
  } catch {
    return undefined;
  }
}

// Serverless only with an endpoint and its key; otherwise every call goes to the REST backend.
export function isServerless(): boolean {
  return settings.mode === 'serverless' && settings.runpodEndpointId !== '' && settings.runpodApiKey !== '';
}
