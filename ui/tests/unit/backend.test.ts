import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backendApi } from '../../src/backend/api';
import { applyBackendSettings, isServerless, resetBackendSettings, type BackendSettings } from '../../src/backend/settings';
import { pollRunpodJob, runpodJob } from '../../src/backend/transport';

interface Call {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | undefined;
}

type Reply = { status?: number; body?: unknown } | (() => Promise<never>);

// A fetch that records every request and answers from a script (one entry per request; the
// last entry repeats).
function stubFetch(replies: Reply[]) {
  const calls: Call[] = [];
  let next = 0;
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    calls.push({
      url: String(url),
      method: init.method ?? 'GET',
      headers: { ...((init.headers as Record<string, string>) ?? {}) },
      body: init.body as string | undefined,
    });
    const reply = replies[Math.min(next++, replies.length - 1)];
    if (typeof reply === 'function') return reply();
    const body = reply.body === undefined ? '' : typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body);
    const status = reply.status ?? 200;
    return new Response(status === 204 ? null : body, { status });
  });
  return calls;
}

const BASE = 'http://127.0.0.1:8000/api/v1';
const REST: Partial<BackendSettings> = { mode: 'pod', apiUrl: BASE, apiKey: '' };
const SERVERLESS: Partial<BackendSettings> = {
  mode: 'serverless',
  apiUrl: BASE,
  runpodEndpointId: 'ep1',
  runpodApiKey: 'rk',
  runpodApiBase: 'https://runpod.test',
};

beforeEach(() => resetBackendSettings(REST));
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('settings', () => {
  it('serverless needs the mode and both RunPod values', () => {
    resetBackendSettings({ ...SERVERLESS, runpodApiKey: '' });
    expect(isServerless()).toBe(false);
    resetBackendSettings(SERVERLESS);
    expect(isServerless()).toBe(true);
  });

  it('applies mode and base from the view and keys only when non-empty', async () => {
    resetBackendSettings({ ...SERVERLESS, apiKey: 'build-key' });
    const view = {
      backend_mode: 'pod',
      api_url: 'https://api.example/api/v1',
      runpod_endpoint_id: '',
      runpod_api_key: null,
      api_key: '',
      org_name: null,
      org_subtitle: null,
    };
    await applyBackendSettings(view);
    expect(isServerless()).toBe(false);
    const calls = stubFetch([{ body: { id: 'p' } }]);
    await backendApi.createProject('n', 'e@x');
    expect(calls[0].url).toBe('https://api.example/api/v1/projects');
    expect(calls[0].headers['X-API-Key']).toBe('build-key');
  });

  it('a view that cannot be fetched leaves the settings and never throws', async () => {
    // No desktop bridge in this environment: the fetch of the view rejects.
    await expect(applyBackendSettings()).resolves.toBeUndefined();
    const calls = stubFetch([{ body: {} }]);
    await backendApi.listPellucors();
    expect(calls[0].url).toBe(`${BASE}/pellucors`);
  });
});

describe('REST requests', () => {
  it('sends X-API-Key only with a key and Content-Type only with a body', async () => {
    const calls = stubFetch([{ body: { pellucors: [] } }, { body: { id: 'p1' } }]);
    await backendApi.listPellucors();
    resetBackendSettings({ ...REST, apiKey: 'k' });
    await backendApi.createProject('Ann', 'ann@x');
    expect(calls[0].headers).toEqual({});
    expect(calls[0].method).toBe('GET');
    expect(calls[1].headers).toEqual({ 'Content-Type': 'application/json', 'X-API-Key': 'k' });
    expect(JSON.parse(calls[1].body!)).toEqual({ name: 'Ann' });
  });

  it.each([
    [404, 'nope', 'API error: 404 nope'],
    [500, 'a\u0000b\nc', 'API error: 500 abc'],
  ])('status %i fails with the cleaned body', async (status, body, text) => {
    stubFetch([{ status, body }]);
    await expect(backendApi.listPellucors()).rejects.toThrow(text);
  });

  it('cuts a long error body to 500 characters', async () => {
    stubFetch([{ status: 500, body: `<html>${'x'.repeat(10000)}</html>` }]);
    const error = await backendApi.listPellucors().catch((e: Error) => e);
    expect((error as Error).message.length).toBe('API error: 500 '.length + 500);
  });

  it('an empty 2xx body is a success without a value; a non-JSON body is not', async () => {
    stubFetch([{ status: 204 }, { status: 200, body: '' }, { status: 200, body: 'not json' }]);
    await expect(backendApi.deletePellucor('p')).resolves.toBeNull();
    await expect(backendApi.approveHeuristics('p', ['r'])).resolves.toBeNull();
    await expect(backendApi.listPellucors()).rejects.toBeInstanceOf(SyntaxError);
  });

  it('encodes ids in paths and refuses dot segments', async () => {
    const calls = stubFetch([{ body: { status: 'running', progress: 0, total: 0 } }]);
    await backendApi.extractStatus('a/b?c');
    expect(calls[0].url).toBe(`${BASE}/extract/status/a%2Fb%3Fc`);
    await expect(backendApi.deletePellucor('..')).rejects.toThrow('API error: invalid id');
    await expect(backendApi.getPellucorEarnings('.')).rejects.toThrow('API error: invalid id');
    expect(calls).toHaveLength(1);
  });

  it.each([
    ['http://192.0.2.1/api/v1', null],
    ['ftp://127.0.0.1/api/v1', null],
    ['https://user:pw@api.example/api/v1', null],
    ['https://api.example/api/v1?x=1', null],
    ['https://api.example/api/v1#f', null],
    ['not a url', null],
    ['http://127.0.0.1:9/api/v1/', 'http://127.0.0.1:9/api/v1/pellucors'],
    ['http://localhost:8000/api/v1', 'http://localhost:8000/api/v1/pellucors'],
    ['http://[::1]:8000/api/v1//', 'http://[::1]:8000/api/v1/pellucors'],
    ['https://api.example/api/v1', 'https://api.example/api/v1/pellucors'],
  ])('base URL %s', async (apiUrl, expected) => {
    resetBackendSettings({ ...REST, apiUrl });
    const calls = stubFetch([{ body: {} }]);
    if (expected === null) {
      const error = await backendApi.listPellucors().catch((e: Error) => e);
      expect((error as Error).message).toBe('Invalid backend URL');
      expect(calls).toHaveLength(0);
    } else {
      await backendApi.listPellucors();
      expect(calls[0].url).toBe(expected);
    }
  });

  it('health calls the server root without headers or a status check', async () => {
    resetBackendSettings({ ...REST, apiKey: 'k' });
    const calls = stubFetch([{ status: 503, body: { ok: false } }]);
    await expect(backendApi.health()).resolves.toEqual({ ok: false });
    expect(calls[0].url).toBe('http://127.0.0.1:8000/health');
    expect(calls[0].headers).toEqual({});
  });

  it('downloadExport is the REST address in both modes', async () => {
    await expect(backendApi.downloadExport('e 1')).resolves.toBe(`${BASE}/export/e%201/download`);
    resetBackendSettings(SERVERLESS);
    await expect(backendApi.downloadExport('e1')).resolves.toBe(`${BASE}/export/e1/download`);
  });

  it('serverless mode with an empty RunPod key uses REST', async () => {
    resetBackendSettings({ ...SERVERLESS, runpodApiKey: '' });
    const calls = stubFetch([{ body: { id: 'p' } }]);
    await backendApi.createProject('n', 'e@x');
    expect(calls[0].url).toBe(`${BASE}/projects`);
  });
});

describe('serverless jobs', () => {
  beforeEach(() => resetBackendSettings(SERVERLESS));

  it('runsync sends the action with its fields and returns the output', async () => {
    const calls = stubFetch([{ body: { id: 'j', status: 'COMPLETED', output: { id: 'p1' } } }]);
    await expect(backendApi.createProject('Ann', 'ann@x')).resolves.toEqual({ id: 'p1' });
    expect(calls[0].url).toBe('https://runpod.test/v2/ep1/runsync');
    expect(calls[0].headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer rk' });
    expect(JSON.parse(calls[0].body!)).toEqual({ input: { action: 'create_project', name: 'Ann', user_email: 'ann@x' } });
  });

  it.each([
    [{ status: 'FAILED', output: { error: 'boom' } }, 'RunPod job failed: "boom"'],
    [{ status: 'FAILED' }, 'RunPod job failed: {"status":"FAILED"}'],
    [{ id: 'j', status: 'CANCELLED' }, 'RunPod job failed: {"id":"j","status":"CANCELLED"}'],
    [{ id: 'j', status: 'TIMED_OUT' }, 'RunPod job failed: {"id":"j","status":"TIMED_OUT"}'],
  ])('runsync %j fails', async (reply, text) => {
    stubFetch([{ body: reply }]);
    await expect(runpodJob('list_pellucors')).rejects.toThrow(text);
  });

  it('a request failure carries the status and body', async () => {
    stubFetch([{ status: 401, body: 'unauthorized' }]);
    await expect(runpodJob('health')).rejects.toThrow('RunPod error: 401 unauthorized');
  });

  it('a runsync that comes back unfinished is awaited through the status route', async () => {
    vi.useFakeTimers();
    const calls = stubFetch([
      { body: { id: 'j7', status: 'IN_PROGRESS' } },
      { body: { id: 'j7', status: 'IN_QUEUE' } },
      { body: { id: 'j7', status: 'COMPLETED', output: { stored: 3 } } },
    ]);
    const result = backendApi.ingestEmails('p', []);
    await vi.advanceTimersByTimeAsync(3000);
    await expect(result).resolves.toEqual({ stored: 3 });
    expect(calls.map((c) => c.url)).toEqual([
      'https://runpod.test/v2/ep1/runsync',
      'https://runpod.test/v2/ep1/status/j7',
      'https://runpod.test/v2/ep1/status/j7',
    ]);
  });

  it('polls every 3 s from the first request on and times out after 10 minutes', async () => {
    vi.useFakeTimers();
    const calls = stubFetch([{ body: { id: 'j', status: 'IN_PROGRESS' } }]);
    const outcome = pollRunpodJob('j').catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(600000);
    await expect(outcome).resolves.toBe('RunPod job timed out');
    expect(calls).toHaveLength(200);
  });

  it('a status request in flight when the limit passes still counts', async () => {
    vi.useFakeTimers();
    let release: (r: Response) => void = () => {};
    let n = 0;
    vi.stubGlobal('fetch', () => {
      n++;
      if (n === 1) return Promise.resolve(new Response(JSON.stringify({ status: 'IN_QUEUE' })));
      return new Promise<Response>((resolve) => (release = resolve));
    });
    const outcome = pollRunpodJob('j', 1000, 1500);
    await vi.advanceTimersByTimeAsync(1000);
    await vi.advanceTimersByTimeAsync(5000);
    release(new Response(JSON.stringify({ status: 'COMPLETED', output: 'late' })));
    await expect(outcome).resolves.toBe('late');
  });

  it.each([
    [{ status: 'FAILED', output: { error: { code: 1 } } }, 'RunPod job failed: {"code":1}'],
    [{ status: 'TIMED_OUT' }, 'RunPod job failed: {"status":"TIMED_OUT"}'],
  ])('polling %j fails at once', async (reply, text) => {
    const calls = stubFetch([{ body: reply }]);
    await expect(pollRunpodJob('j')).rejects.toThrow(text);
    expect(calls).toHaveLength(1);
  });

  it('a status error carries only the status code', async () => {
    stubFetch([{ status: 502, body: 'gateway' }]);
    await expect(pollRunpodJob('j')).rejects.toThrow(/^RunPod status error: 502$/);
  });

  it('extraction status maps job states', async () => {
    stubFetch([
      { body: { status: 'IN_PROGRESS', output: { progress: 3, total: 7 } } },
      { body: { status: 'COMPLETED', output: {} } },
      { body: { status: 'FAILED', output: { error: 'bad' } } },
      { body: { id: 'x', status: 'CANCELLED' } },
    ]);
    expect(await backendApi.extractStatus('t')).toMatchObject({ status: 'running', progress: 3, total: 7, error: null });
    expect(await backendApi.extractStatus('t')).toMatchObject({ status: 'done', progress: 0, total: 0 });
    expect(await backendApi.extractStatus('t')).toMatchObject({ status: 'error', error: 'bad' });
    expect(await backendApi.extractStatus('t')).toMatchObject({
      status: 'error',
      error: 'RunPod job failed: {"id":"x","status":"CANCELLED"}',
    });
  });

  it('extractBatch starts a job and reports it as a running task', async () => {
    const calls = stubFetch([{ body: { id: 'job-1', status: 'IN_QUEUE' } }]);
    await expect(backendApi.extractBatch('p')).resolves.toEqual({
      task_id: 'job-1',
      status: 'running',
      progress: 0,
      total: 0,
      error: null,
    });
    expect(calls[0].url).toBe('https://runpod.test/v2/ep1/run');
  });

  it('a built archive becomes a local object URL of the same bytes', async () => {
    const bytes = new Uint8Array([80, 75, 3, 4, 255, 0, 7]);
    const b64 = btoa(String.fromCharCode(...bytes));
    stubFetch([
      { body: { id: 'b', status: 'IN_QUEUE' } },
      { body: { status: 'COMPLETED', output: { export_id: 'e', download_url: 'remote', pellucor_zip_b64: b64 } } },
    ]);
    let blob: Blob | undefined;
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
      blob = b as Blob;
      return 'blob:local/1';
    });
    const result = await backendApi.buildPellucor({
      project_id: 'p',
      rules: [],
      memories: [],
      opinions: [],
      communication_style: {},
      user_details: { role: '', industry: '', description: '' },
    });
    expect(result.download_url).toBe('blob:local/1');
    expect(blob!.type).toBe('application/zip');
    expect(new Uint8Array(await blob!.arrayBuffer())).toEqual(bytes);
  });

  it('an invalid RunPod address refuses before any request', async () => {
    resetBackendSettings({ ...SERVERLESS, runpodApiBase: 'http://runpod.test' });
    const calls = stubFetch([{ body: {} }]);
    await expect(backendApi.listPellucors()).rejects.toThrow('Invalid backend URL');
    expect(calls).toHaveLength(0);
  });
});
