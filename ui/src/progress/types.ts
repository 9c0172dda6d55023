import type { OAuthProvider, RawEmail } from '../desktop/types';

export type Currency = 'USD' | 'EUR' | 'GBP';

export interface Profile {
  name: string;
  email: string;
  role?: string;
  industry?: string;
  description?: string;
  ratePerQuery?: number;
  currency?: string;
}

export interface ConnectedAccount {
  provider: OAuthProvider;
  email: string;
  status: string;
  emailCount: number;
}

export interface PellucorResult {
  exportId: string;
  numVectors?: number;
  pellucorZipB64?: string;
  dimension?: number;
  version?: string;
  downloadUrl?: string;
}

export interface AppProgress {
  profile: Profile | null;
  connectedAccounts: ConnectedAccount[];
  accumulatedEmails: RawEmail[];
  projectId: string | null;
  buildComplete: boolean;
  pellucorResult: PellucorResult | null;
}

export const DEFAULT_PROGRESS: AppProgress = {
  profile: null,
  connectedAccounts: [],
  accumulatedEmails: [],
  projectId: null,
  buildComplete: false,
  pellucorResult: null,
};
