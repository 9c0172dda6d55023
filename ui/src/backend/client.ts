import { desktopCommands } from '../desktop/desktopCommands';
import { base64ToBytes } from '../desktop/files';
import type { AppConfigView } from '../desktop/types';
import { checkedBase, cleanServerText, INVALID_BACKEND_URL, pathId } from './address';
import type {
  BackendProfile,
  BuildRequest,
  BuildResult,
  ConsolidationResult,
  Earnings,
  ExtractionStatus,
  PellucorList,
  UploadEmail,
} from './types';

// Module-wide settings: the build's values, overridden once at start by the desktop's
// configuration view. Held in memory only; keys never reach the screen, the console or storage.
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

export function isServerless(): boolean {
  return settings.mode === 'serverless' && settings.runpodEndpointId !== '' && settings.runpodApiKey !== '';
}

function restBase(): string {
  const base = checkedBase(settings.apiUrl);
  if (base === null) throw new Error(INVALID_BACKEND_URL);
  return base;
}

function runpodEndpoint(): string {
  const base = checkedBase(settings.runpodApiBase);
  if (base === null) throw new Error(INVALID_BACKEND_URL);
  return `${base}/v2/${encodeURIComponent(settings.runpodEndpointId)}`;
}

// An empty 2xx body (204, or a PUT answered with nothing) is a success without a value; any
// other body must be JSON, and the parser's error is the failure otherwise.
async function readJson(response: Response): Promise<any> {
  const text = await response.text();
  if (text === '') return null;
  return JSON.parse(text);
}

async function failureBody(response: Response): Promise<string> {
  try {
    return cleanServerText(await response.text());
  } catch {
    return '';
  }
}

export interface PodRequest {
  method?: 'GET' | 'POST' | 'PUT' | 'DELETE';
  body?: unknown;
}

export async function podRequest(path: string, request: PodRequest = {}): Promise<any> {
  const url = restBase() + path;
  const headers: Record<string, string> = {};
  if (request.body !== undefined) headers['Content-Type'] = 'application/json';
  if (settings.apiKey !== '') headers['X-API-Key'] = settings.apiKey;
  const response = await fetch(url, {
    method: request.method ?? 'GET',
    headers,
    body: request.body === undefined ? undefined : JSON.stringify(request.body),
  });
  if (!response.ok) {
    throw new Error(`API error: ${response.status} ${await failureBody(response)}`);
  }
  return readJson(response);
}

function jobFailure(reply: any): Error {
  const error = reply?.output?.error;
  const detail = error !== undefined && error !== null ? error : reply;
  return new Error(`RunPod job failed: ${JSON.stringify(detail)}`);
}

const TERMINAL_FAILURES = new Set(['FAILED', 'CANCELLED', 'TIMED_OUT']);

export type JobKind = 'runsync' | 'run';

export async function runpodJob(action: string, input: Record<string, unknown> = {}, kind: JobKind = 'runsync'): Promise<any> {
  const response = await fetch(`${runpodEndpoint()}/${kind}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${settings.runpodApiKey}` },
    body: JSON.stringify({ input: { action, ...input } }),
  });
  if (!response.ok) {
    throw new Error(`RunPod error: ${response.status} ${await failureBody(response)}`);
  }
  const reply = await readJson(response);
  if (kind === 'run') return reply;
  const status = reply?.status;
  if (status === 'COMPLETED') return reply.output;
  if (TERMINAL_FAILURES.has(status)) throw jobFailure(reply);
  // A synchronous request that outlasted the service's wait window comes back unfinished.
  if ((status === 'IN_QUEUE' || status === 'IN_PROGRESS') && reply?.id !== undefined && reply?.id !== null) {
    return pollRunpodJob(String(reply.id));
  }
  return reply?.output;
}

async function jobStatus(jobId: string): Promise<any> {
  const response = await fetch(`${runpodEndpoint()}/status/${pathId(jobId)}`, {
    headers: { Authorization: `Bearer ${settings.runpodApiKey}` },
  });
  if (!response.ok) throw new Error(`RunPod status error: ${response.status}`);
  return readJson(response);
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function pollRunpodJob(jobId: string, interval = 3000, limit = 600000): Promise<any> {
  const started = Date.now();
  while (Date.now() - started < limit) {
    const reply = await jobStatus(jobId);
    if (reply?.status === 'COMPLETED') return reply.output;
    if (TERMINAL_FAILURES.has(reply?.status)) throw jobFailure(reply);
    await sleep(interval);
  }
  throw new Error('RunPod job timed out');
}

function zipObjectUrl(b64: string): string {
  const blob = new Blob([base64ToBytes(b64) as BlobPart], { type: 'application/zip' });
  return URL.createObjectURL(blob);
}

export const backendApi = {
  async health(): Promise<unknown> {
    if (isServerless()) return runpodJob('health');
    const root = restBase().replace('/api/v1', '');
    const response = await fetch(`${root}/health`);
    return readJson(response);
  },

  async createProject(name: string, userEmail?: string): Promise<{ id: string }> {
    if (isServerless()) {
      return runpodJob('create_project', userEmail ? { name, user_email: userEmail } : { name });
    }
    return podRequest('/projects', { method: 'POST', body: { name } });
  },

  async upsertProfile(profile: BackendProfile): Promise<unknown> {
    if (isServerless()) return runpodJob('upsert_profile', { profile });
    return podRequest('/profile', { method: 'PUT', body: profile });
  },

  async getProfile(email: string): Promise<unknown> {
    if (isServerless()) return runpodJob('get_profile', { email });
    return podRequest(`/profile/${encodeURIComponent(email)}`);
  },

  async ingestEmails(projectId: string, emails: UploadEmail[]): Promise<unknown> {
    if (isServerless()) return runpodJob('ingest_emails', { project_id: projectId, emails });
    return podRequest('/emails/ingest', { method: 'POST', body: { project_id: projectId, emails } });
  },

  async extractBatch(projectId: string): Promise<ExtractionStatus & { task_id: string }> {
    if (isServerless()) {
      const job = await runpodJob('extract_batch', { project_id: projectId }, 'run');
      return { task_id: job?.id, status: 'running', progress: 0, total: 0, error: null };
    }
    return podRequest('/extract/batch', { method: 'POST', body: { project_id: projectId } });
  },

  async extractStatus(taskId: string): Promise<ExtractionStatus> {
    if (isServerless()) {
      const reply = await jobStatus(String(taskId));
      const output = reply?.output ?? {};
      let status = 'running';
      let error: string | null = output.error ?? null;
      if (reply?.status === 'COMPLETED') status = 'done';
      else if (reply?.status === 'FAILED') status = 'error';
      else if (TERMINAL_FAILURES.has(reply?.status)) {
        status = 'error';
        error = jobFailure(reply).message;
      }
      return {
        task_id: taskId,
        status,
        progress: output.progress ?? 0,
        total: output.total ?? 0,
        error,
        project_id: output.project_id ?? '',
      };
    }
    return podRequest(`/extract/status/${pathId(taskId)}`);
  },

  async consolidateHeuristics(projectId: string): Promise<ConsolidationResult> {
    if (isServerless()) {
      const job = await runpodJob('consolidate', { project_id: projectId }, 'run');
      return pollRunpodJob(String(job?.id));
    }
    return podRequest('/heuristics/consolidate', { method: 'POST', body: { project_id: projectId } });
  },

  async getHeuristics(projectId: string): Promise<unknown> {
    if (isServerless()) return runpodJob('get_heuristics', { project_id: projectId });
    return podRequest(`/heuristics/${pathId(projectId)}`);
  },

  async approveHeuristics(projectId: string, ruleIds: string[]): Promise<unknown> {
    if (isServerless()) return runpodJob('approve_heuristics', { project_id: projectId, rule_ids: ruleIds });
    return podRequest(`/heuristics/${pathId(projectId)}/approve`, { method: 'PUT', body: { rule_ids: ruleIds } });
  },

  async updateHeuristicRule(projectId: string, ruleId: string, condition: string, action: string): Promise<unknown> {
    if (isServerless()) {
      return runpodJob('update_rule', { project_id: projectId, rule_id: ruleId, condition, action });
    }
    return podRequest(`/heuristics/${pathId(projectId)}/rules/${pathId(ruleId)}`, {
      method: 'PUT',
      body: { condition, action },
    });
  },

  async exportFaiss(projectId: string): Promise<unknown> {
    return podRequest('/export/faiss', { method: 'POST', body: { project_id: projectId } });
  },

  async buildPellucor(request: BuildRequest): Promise<BuildResult> {
    if (isServerless()) {
      const job = await runpodJob('build_pellucor', { ...request }, 'run');
      const result: BuildResult = await pollRunpodJob(String(job?.id));
      if (result && typeof result.pellucor_zip_b64 === 'string') {
        return { ...result, download_url: zipObjectUrl(result.pellucor_zip_b64) };
      }
      return result;
    }
    return podRequest('/pellucor/build', { method: 'POST', body: request });
  },

  async clearProjectEmails(projectId: string): Promise<unknown> {
    if (isServerless()) return runpodJob('clear_project_emails', { project_id: projectId });
    return podRequest(`/projects/${pathId(projectId)}/emails`, { method: 'DELETE' });
  },

  async getPellucorEarnings(pellucorId: string): Promise<Earnings> {
    if (isServerless()) return runpodJob('get_pellucor_earnings', { pellucor_id: pellucorId });
    return podRequest(`/pellucor/${pathId(pellucorId)}/earnings`);
  },

  async listPellucors(): Promise<PellucorList> {
    if (isServerless()) return runpodJob('list_pellucors');
    return podRequest('/pellucors');
  },

  async deletePellucor(pellucorId: string): Promise<unknown> {
    if (isServerless()) return runpodJob('delete_pellucor', { pellucor_id: pellucorId });
    return podRequest(`/pellucor/${pathId(pellucorId)}`, { method: 'DELETE' });
  },

  // The same REST address in both modes; the caller fetches it without the API key.
  async downloadExport(exportId: string): Promise<string> {
    return `${restBase()}/export/${pathId(exportId)}/download`;
  },

  async getProcessedMessageIds(projectId: string): Promise<unknown> {
    if (isServerless()) return runpodJob('get_processed_message_ids', { project_id: projectId });
    return podRequest(`/projects/${pathId(projectId)}/processed-message-ids`);
  },

  async markEmailsProcessed(projectId: string, messageIds: string[]): Promise<unknown> {
    if (isServerless()) {
      return runpodJob('mark_emails_processed', { project_id: projectId, message_ids: messageIds });
    }
    return podRequest(`/projects/${pathId(projectId)}/processed-message-ids`, {
      method: 'POST',
      body: { message_ids: messageIds },
    });
  },
};

export type BackendApi = typeof backendApi;
