// Records exchanged with the desktop program, in their JSON form.

export interface RawEmail {
  id: string;
  from: string;
  to: string[];
  cc: string[];
  subject: string;
  date: string;
  body: string;
  message_id: string;
}

export interface PiiReplacement {
  original: string;
  replacement: string;
  category: string;
  start: number;
  end: number;
}

export interface ScrubbedEmail {
  id: string;
  original_id: string;
  from_scrubbed: string;
  to_scrubbed: string[];
  cc_scrubbed: string[];
  subject_scrubbed: string;
  date: string;
  body_scrubbed: string;
  pii_replacements: PiiReplacement[];
  included: boolean;
}

export interface EmailClassification {
  label: string;
  confidence: number | null;
  work_score: number | null;
  personal_score: number | null;
}

export interface ModelStatus {
  downloaded: boolean;
  model_path: string;
}

export interface OAuthSession {
  signed_in: boolean;
  username: string | null;
}

export interface ClusterInfo {
  cluster_id: number;
  name: string;
  email_count: number;
}

export interface DedupResult {
  original_count: number;
  deduplicated_count: number;
  removed_count: number;
  groups: number[][];
}

export interface AppConfigView {
  backend_mode: string;
  api_url: string;
  runpod_endpoint_id: string | null;
  runpod_api_key: string | null;
  api_key: string | null;
  org_name: string | null;
  org_subtitle: string | null;
}

export type OAuthProvider = 'gmail' | 'outlook';
