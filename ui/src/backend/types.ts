// Records sent to and read from the remote backend. Absent values stay out of the JSON.

export interface BackendProfile {
  email: string;
  name: string;
  role?: string;
  industry?: string;
  description?: string;
  rate_per_query?: number;
  currency?: string;
}

export interface UploadEmail {
  from_addr: string;
  to_addrs: string[];
  subject: string;
  body: string;
  date: string;
  pii_replacements: { original: string; replacement: string; category: string; start: number; end: number }[];
}

export interface ExtractionStatus {
  task_id?: string;
  status: string;
  progress: number;
  total: number;
  error: string | null;
  project_id?: string;
}

export interface ConsolidatedRule {
  id: string;
  condition: string;
  action: string;
  confidence: number;
}

export interface ConsolidationResult {
  rules?: ConsolidatedRule[];
  memories?: unknown[];
  opinions?: unknown[];
  communication_style?: Record<string, unknown>;
}

export interface Cost {
  rate: number;
  per: 'query';
  currency: string;
}

export interface BuildRequest {
  project_id: string;
  rules: { condition: string; action: string; confidence: number }[];
  memories: unknown[];
  opinions: unknown[];
  communication_style: Record<string, unknown>;
  user_details: { role: string; industry: string; description: string };
  cost?: Cost;
}

export interface BuildResult {
  export_id: string;
  num_vectors: number;
  dimension: number;
  version: string;
  download_url: string;
  pellucor_zip_b64?: string;
}

export interface EarningsSession {
  session_id: string;
  created_at: string;
  queries: number;
  amount_earned: number;
  status: string;
}

export interface Earnings {
  currency?: string;
  total_earned?: number;
  total_queries?: number;
  rate_per_query?: number;
  sessions?: EarningsSession[];
}

export interface ListedPellucor {
  pellucor_id: string;
  version?: string;
  pellucor_context?: { role?: string; industry?: string; description?: string };
  cost?: { rate?: number; currency?: string };
  usage?: { total_queries?: number };
  num_vectors_by_type?: { rules?: number; memories?: number; opinions?: number };
  profile?: { name?: string; currency?: string; rate_per_query?: number };
  num_vectors?: number;
  total_earned?: number;
}

export interface PellucorList {
  pellucors?: ListedPellucor[];
}
