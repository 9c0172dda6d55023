import { DEFAULT_PROGRESS, type AppProgress, type ConnectedAccount, type PellucorResult, type Profile } from './types';

export const STORAGE_KEY = 'pellucor-progress';

// Saved progress is read key by key and only in the shape the page can use: a wrong value
// written by an older page or by hand must never break the first screen on every start.

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

function readProfile(v: unknown): Profile | null | undefined {
  if (v === null) return null;
  if (!isObject(v) || typeof v.name !== 'string' || typeof v.email !== 'string') return undefined;
  // Keys in the order the profile form adds them, so loading and saving again writes the same text.
  const profile: Profile = { name: v.name, email: v.email };
  for (const key of ['role', 'industry', 'description'] as const) {
    if (typeof v[key] === 'string') profile[key] = v[key] as string;
  }
  if (typeof v.ratePerQuery === 'number' && Number.isFinite(v.ratePerQuery)) profile.ratePerQuery = v.ratePerQuery;
  if (typeof v.currency === 'string') profile.currency = v.currency;
  return profile;
}

function readAccounts(v: unknown): ConnectedAccount[] | undefined {
  if (!Array.isArray(v)) return undefined;
  return v.filter(
    (a): a is ConnectedAccount =>
      isObject(a) &&
      (a.provider === 'gmail' || a.provider === 'outlook') &&
      typeof a.email === 'string' &&
      typeof a.status === 'string' &&
      typeof a.emailCount === 'number',
  ).map((a) => ({ provider: a.provider, email: a.email, status: a.status, emailCount: a.emailCount }));
}

function readResult(v: unknown): PellucorResult | null | undefined {
  if (v === null) return null;
  if (!isObject(v) || typeof v.exportId !== 'string') return undefined;
  const result: PellucorResult = { exportId: v.exportId };
  if (typeof v.numVectors === 'number') result.numVectors = v.numVectors;
  if (typeof v.dimension === 'number') result.dimension = v.dimension;
  if (typeof v.version === 'string') result.version = v.version;
  if (typeof v.downloadUrl === 'string') result.downloadUrl = v.downloadUrl;
  return result;
}

export function parseProgress(text: string | null): AppProgress {
  const state: AppProgress = { ...DEFAULT_PROGRESS };
  if (text === null) return state;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return state;
  }
  if (!isObject(stored)) return state;
  const profile = readProfile(stored.profile);
  if (profile !== undefined) state.profile = profile;
  const accounts = readAccounts(stored.connectedAccounts);
  if (accounts !== undefined) state.connectedAccounts = accounts;
  if (typeof stored.projectId === 'string' || stored.projectId === null) state.projectId = stored.projectId;
  if (typeof stored.buildComplete === 'boolean') state.buildComplete = stored.buildComplete;
  const result = readResult(stored.pellucorResult);
  if (result !== undefined) state.pellucorResult = result;
  return state;
}

// The archive stays in memory: it can be megabytes and the backend serves it again.
export function serializeProgress(state: AppProgress): string {
  let result: Omit<PellucorResult, 'pellucorZipB64'> | null = null;
  if (state.pellucorResult) {
    const { pellucorZipB64: _archive, ...rest } = state.pellucorResult;
    result = rest;
  }
  return JSON.stringify({
    profile: state.profile,
    connectedAccounts: state.connectedAccounts,
    projectId: state.projectId,
    buildComplete: state.buildComplete,
    pellucorResult: result,
  });
}

export function loadProgress(): AppProgress {
  try {
    return parseProgress(window.localStorage.getItem(STORAGE_KEY));
  } catch {
    return { ...DEFAULT_PROGRESS };
  }
}

// A failed write (storage full, storage disabled) leaves the change in memory only.
export function saveProgress(state: AppProgress): void {
  try {
    window.localStorage.setItem(STORAGE_KEY, serializeProgress(state));
  } catch {
    // nothing to do: the page keeps working from memory
  }
}

export function removeProgress(): void {
  try {
    window.localStorage.removeItem(STORAGE_KEY);
  } catch {
    // as above
  }
}
