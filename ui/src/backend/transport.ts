import { checkedBase, cleanServerText, INVALID_BACKEND_URL, pathId } from './address';
import { backendSettings } from './settings';

// How a request reaches the backend, with the current settings' address and keys: REST calls
// (X-API-Key when set) and serverless jobs (run, runsync, status polling, Bearer key). Every
// failure is an Error whose message is the text the screens show; a refused address is
// INVALID_BACKEND_URL, before anything is sent.

export function restBase(): string {
  const base = checkedBase(backendSettings().apiUrl);
  if (base === null) throw new Error(INVALID_BACKEND_URL);
  return base;
}

function runpodEndpoint(): string {
  const settings = backendSettings();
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

// A GET without keys whose body is read whatever the status (the health probe).
export async function getJsonAnyStatus(url: string): Promise<any> {
  return readJson(await fetch(url));
}

export interface PodRequest {
  method?: 'GET' | 'POST' | 'PUT' | 'DELETE';
  body?: unknown;
}

export async function podRequest(path: string, request: PodRequest = {}): Promise<any> {
  const url = restBase() + path;
  const apiKey = backendSettings().apiKey;
  const headers: Record<string, string> = {};
  if (request.body !== undefined) headers['Content-Type'] = 'application/json';
  if (apiKey !== '') headers['X-API-Key'] = apiKey;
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

export function jobFailure(reply: any): Error {
  const error = reply?.output?.error;
  const detail = error !== undefined && error !== null ? error : reply;
  return new Error(`RunPod job failed: ${JSON.stringify(detail)}`);
}

const TERMINAL_FAILURES = new Set(['FAILED', 'CANCELLED', 'TIMED_OUT']);

export function isJobFailure(status: unknown): boolean {
  return TERMINAL_FAILURES.has(status as string);
}

export type JobKind = 'runsync' | 'run';

// 'runsync' answers with the job's output (polling when the service's wait window ran out);
// 'run' answers with the queued job's reply, whose id the caller polls.
export async function runpodJob(action: string, input: Record<string, unknown> = {}, kind: JobKind = 'runsync'): Promise<any> {
  const response = await fetch(`${runpodEndpoint()}/${kind}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${backendSettings().runpodApiKey}` },
    body: JSON.stringify({ input: { action, ...input } }),
  });
  if (!response.ok) {
    throw new Error(`RunPod error: ${response.status} ${await failureBody(response)}`);
  }
  const reply = await readJson(response);
  if (kind === 'run') return reply;
  const status = reply?.status;
  if (status === 'COMPLETED') return reply.output;
  if (isJobFailure(status)) throw jobFailure(reply);
  // A synchronous request that outlasted the service's wait window comes back unfinished.
  if ((status === 'IN_QUEUE' || status === 'IN_PROGRESS') && reply?.id !== undefined && reply?.id !== null) {
    return pollRunpodJob(String(reply.id));
  }
  return reply?.output;
}

// One status request; the reply as the service sent it.
export async function runpodJobStatus(jobId: string): Promise<any> {
  const response = await fetch(`${runpodEndpoint()}/status/${pathId(jobId)}`, {
    headers: { Authorization: `Bearer ${backendSettings().runpodApiKey}` },
  });
  if (!response.ok) throw new Error(`RunPod status error: ${response.status}`);
  return readJson(response);
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function pollRunpodJob(jobId: string, interval = 3000, limit = 600000): Promise<any> {
  const started = Date.now();
  while (Date.now() - started < limit) {
    const reply = await runpodJobStatus(jobId);
    if (reply?.status === 'COMPLETED') return reply.output;
    if (isJobFailure(reply?.status)) throw jobFailure(reply);
    await sleep(interval);
  }
  throw new Error('RunPod job timed out');
}
