import { invoke } from './bridge';
import type {
  AppConfigView,
  ClusterInfo,
  DedupResult,
  EmailClassification,
  ModelStatus,
  OAuthSession,
  RawEmail,
  ScrubbedEmail,
} from './types';

// Arguments the caller leaves out stay out of the payload: the page never sends "limit", so
// every fetch it starts takes the whole sent folder.
function payload(entries: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(entries)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

function textOrNull(value: string | null | undefined): string | null {
  return value ? value : null;
}

export const desktopCommands = {
  ingestMbox: (path: string) => invoke<RawEmail[]>('ingest_mbox', { path }),
  connectImap: (host: string, port: number, username: string, password: string, limit?: number) =>
    invoke<RawEmail[]>('connect_imap', payload({ host, port, username, password, limit })),
  connectImapOAuth: (provider: string, username: string, limit?: number) =>
    invoke<RawEmail[]>('connect_imap_oauth', payload({ provider, username, limit })),
  fetchOAuthEmails: (provider: string, limit?: number) =>
    invoke<RawEmail[]>('fetch_oauth_emails', payload({ provider, limit })),
  checkOAuthSession: (provider: string) => invoke<OAuthSession>('check_oauth_session', { provider }),
  signOutOAuth: (provider: string) => invoke<null>('sign_out_oauth', { provider }),
  setRawEmails: (emails: RawEmail[]) => invoke<number>('set_raw_emails', { emails }),
  scrubEmails: () => invoke<ScrubbedEmail[]>('scrub_emails'),
  // The same command for a caller that only waits for it: the scrubbed list (megabytes for a
  // large sent folder) stays in the program, which keeps the window answering meanwhile.
  scrubEmailsWithoutReply: () => invoke<null>('scrub_emails', {}, { discardValue: true }),
  getScrubbedEmails: () => invoke<ScrubbedEmail[]>('get_scrubbed_emails'),
  saveReviewedEmails: (emails: ScrubbedEmail[]) => invoke<number>('save_reviewed_emails', { emails }),
  saveInterrogationResults: (emails: ScrubbedEmail[]) =>
    invoke<number>('save_interrogation_results', { emails }),
  deduplicateEmails: () => invoke<DedupResult>('deduplicate_emails'),
  getDedupedEmails: () => invoke<ScrubbedEmail[]>('get_deduped_emails'),
  checkModelStatus: () => invoke<ModelStatus>('check_model_status'),
  downloadModel: () => invoke<string>('download_model'),
  checkNerModelStatus: () => invoke<ModelStatus>('check_ner_model_status'),
  downloadNerModel: () => invoke<string>('download_ner_model'),
  embedEmails: () => invoke<unknown>('embed_emails'),
  clusterEmails: () => invoke<ClusterInfo[]>('cluster_emails'),
  getClusterEmails: (clusterId: number) => invoke<ScrubbedEmail[]>('get_cluster_emails', { clusterId }),
  getClusterLabels: () => invoke<number[]>('get_cluster_labels'),
  updateSettings: (nerEnabled: boolean) => invoke<null>('update_settings', { nerEnabled }),
  classifyEmails: (jobTitle?: string | null, industry?: string | null) =>
    invoke<unknown>('classify_emails', { jobTitle: textOrNull(jobTitle), industry: textOrNull(industry) }),
  getEmailClassifications: () => invoke<EmailClassification[]>('get_email_classifications'),
  getAppConfig: () => invoke<AppConfigView>('get_app_config'),
};

export type DesktopCommands = typeof desktopCommands;
