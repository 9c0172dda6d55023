// A fake of the remote backend on loopback: the REST API under /api/v1 with CORS, and the
// RunPod serverless routes under /v2 (the page reaches those through page.route, since its
// RunPod address is an https host). Serverless jobs complete at their first status request,
// so no test waits out the 3 s polling interval. Every request is logged with method, path, headers and raw
// body; any route can be overridden with a status and body, a delay or a reply that never comes.
import http from 'node:http';

export const ZIP_BYTES = Buffer.from('PK\u0003\u0004fake-archive-bytes\u0000\u00ff', 'latin1');

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Content-Type, X-API-Key, Authorization',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE',
};

export function json(body, status = 200) {
  return { status, body: JSON.stringify(body), type: 'application/json' };
}

export const never = () => new Promise(() => {});

function listed(id, over = {}) {
  return {
    pellucor_id: id,
    version: '1',
    pellucor_context: { role: 'Engineer', industry: 'Tech', description: 'Builds things' },
    cost: { rate: 2.5, currency: 'USD' },
    usage: { total_queries: 1234 },
    num_vectors_by_type: { rules: 2, memories: 3, opinions: 0 },
    profile: { name: 'Ann Example', currency: 'USD', rate_per_query: 2.5 },
    num_vectors: 4321,
    total_earned: 12.5,
    ...over,
  };
}

export function pellucorRecord(id, over) {
  return listed(id, over);
}

export async function startFakeBackend() {
  const log = [];
  const overrides = [];
  const state = {
    projects: 0,
    pellucors: [],
    // extraction replies, one per status request; the last repeats
    extraction: [{ status: 'done', progress: 1, total: 1, error: null }],
    extractionPolls: 0,
    consolidation: {
      rules: [
        { id: 'r1', condition: 'c1', action: 'a1', confidence: 0.9 },
        { id: 'r2', condition: 'c2', action: 'a2', confidence: 0.5 },
      ],
      memories: [{ m: 1 }],
      opinions: [],
      communication_style: { tone: 'plain' },
    },
    build: { export_id: 'exp-1', num_vectors: 42, dimension: 384, version: '1' },
    earnings: {
      currency: 'USD',
      total_earned: 12.5,
      total_queries: 7,
      rate_per_query: 2.5,
      sessions: [{ session_id: 'abcdefghijkl', created_at: '2026-03-04T10:00:00Z', queries: 7, amount_earned: 12.5, status: 'closed' }],
    },
    jobs: new Map(),
    jobSeq: 0,
  };

  // REST operations by method and path (under /api/v1), shared by the serverless actions.
  const ops = {
    upsertProfile: () => json({ ok: true }),
    createProject: () => json({ id: `proj-${++state.projects}` }),
    ingest: () => json({ ingested: true }),
    extractBatch: () => json({ task_id: `task-${state.projects}` }),
    extractStatus: () => {
      const i = Math.min(state.extractionPolls++, state.extraction.length - 1);
      return json(state.extraction[i]);
    },
    consolidate: () => json(state.consolidation),
    approve: () => ({ status: 204, body: '' }),
    build: () => {
      const result = { ...state.build, download_url: `${server.url}/api/v1/export/${state.build.export_id}/download` };
      if (!state.pellucors.some((p) => p.pellucor_id === result.export_id)) {
        state.pellucors.push(listed(result.export_id, { version: result.version }));
      }
      return json(result);
    },
    list: () => json({ pellucors: state.pellucors }),
    remove: (id) => {
      state.pellucors = state.pellucors.filter((p) => p.pellucor_id !== id);
      return { status: 204, body: '' };
    },
    earnings: () => json(state.earnings),
    download: () => ({ status: 200, body: ZIP_BYTES, type: 'application/zip' }),
  };

  function restRoute(method, path) {
    const p = path.replace(/^\/api\/v1/, '');
    let m;
    if (method === 'PUT' && p === '/profile') return ops.upsertProfile();
    if (method === 'POST' && p === '/projects') return ops.createProject();
    if (method === 'POST' && p === '/emails/ingest') return ops.ingest();
    if (method === 'POST' && p === '/extract/batch') return ops.extractBatch();
    if (method === 'GET' && p.startsWith('/extract/status/')) return ops.extractStatus();
    if (method === 'POST' && p === '/heuristics/consolidate') return ops.consolidate();
    if (method === 'PUT' && /^\/heuristics\/[^/]+\/approve$/.test(p)) return ops.approve();
    if (method === 'POST' && p === '/pellucor/build') return ops.build();
    if (method === 'GET' && p === '/pellucors') return ops.list();
    if (method === 'GET' && (m = p.match(/^\/pellucor\/([^/]+)\/earnings$/))) return ops.earnings(decodeURIComponent(m[1]));
    if (method === 'DELETE' && (m = p.match(/^\/pellucor\/([^/]+)$/))) return ops.remove(decodeURIComponent(m[1]));
    if (method === 'GET' && /^\/export\/[^/]+\/download$/.test(p)) return ops.download();
    return { status: 404, body: 'not found' };
  }

  // Serverless: each action answers like its REST twin; a "run" job is COMPLETED with that
  // output when its status is first asked for.
  const actions = {
    create_project: () => ops.createProject(),
    upsert_profile: () => ops.upsertProfile(),
    ingest_emails: () => ops.ingest(),
    consolidate: () => ops.consolidate(),
    approve_heuristics: () => ops.approve(),
    build_pellucor: () => {
      const r = JSON.parse(ops.build().body);
      return json({ ...r, download_url: 'https://serverless.invalid/x', pellucor_zip_b64: ZIP_BYTES.toString('base64') });
    },
    list_pellucors: () => ops.list(),
    delete_pellucor: (input) => ops.remove(input.pellucor_id),
    get_pellucor_earnings: () => ops.earnings(),
    extract_batch: () => json({}),
  };
  function output(reply) {
    return reply.body === '' ? null : JSON.parse(reply.body);
  }
  function serverlessRoute(method, path, body) {
    let m;
    if (method === 'POST' && (m = path.match(/^\/v2\/[^/]+\/(runsync|run)$/))) {
      const input = JSON.parse(body).input;
      const handler = actions[input.action];
      if (!handler) return json({ status: 'FAILED', output: { error: `unknown action ${input.action}` } });
      if (m[1] === 'runsync') return json({ id: `sync-${++state.jobSeq}`, status: 'COMPLETED', output: output(handler(input)) });
      const id = `job-${++state.jobSeq}`;
      state.jobs.set(id, { action: input.action, input });
      return json({ id, status: 'IN_QUEUE' });
    }
    if (method === 'GET' && (m = path.match(/^\/v2\/[^/]+\/status\/([^/]+)$/))) {
      const job = state.jobs.get(decodeURIComponent(m[1]));
      if (!job) return { status: 404, body: 'no job' };
      if (job.action === 'extract_batch') {
        const s = JSON.parse(ops.extractStatus().body);
        if (s.status === 'done') return json({ status: 'COMPLETED', output: s });
        if (s.status === 'error') return json({ status: 'FAILED', output: s });
        if (s.status === 'TIMED_OUT') return json({ id: m[1], status: 'TIMED_OUT' });
        return json({ status: 'IN_PROGRESS', output: s });
      }
      return json({ status: 'COMPLETED', output: output(actions[job.action](job.input)) });
    }
    return { status: 404, body: 'not found' };
  }

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const url = new URL(req.url, 'http://x');
      const path = url.pathname;
      if (req.method === 'OPTIONS') {
        log.push({ method: 'OPTIONS', path, headers: req.headers, body });
        res.writeHead(204, CORS);
        return res.end();
      }
      const entry = { method: req.method, path, headers: req.headers, body };
      log.push(entry);
      let reply;
      try {
        const o = overrides.find((x) => x.method === req.method && (typeof x.path === 'string' ? x.path === path : x.path.test(path)));
        if (o) reply = await o.reply(entry);
        else if (path.startsWith('/v2/')) reply = serverlessRoute(req.method, path, body);
        else reply = restRoute(req.method, path);
      } catch (e) {
        reply = { status: 500, body: String(e) };
      }
      if (res.destroyed) return;
      const headers = { ...CORS };
      if (reply.type) headers['Content-Type'] = reply.type;
      res.writeHead(reply.status ?? 200, headers);
      res.end(reply.body ?? '');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  server.url = `http://127.0.0.1:${server.address().port}`;

  return {
    url: server.url,
    apiUrl: `${server.url}/api/v1`,
    state,
    log,
    // Requests other than CORS preflights, optionally filtered by method and path prefix.
    requests(method, prefix = '') {
      return log.filter((e) => e.method !== 'OPTIONS' && (!method || e.method === method) && e.path.startsWith(prefix));
    },
    // Replaces a route's answer until the returned function is called.
    override(method, path, reply) {
      const entry = { method, path, reply };
      overrides.unshift(entry);
      return () => overrides.splice(overrides.indexOf(entry), 1);
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(resolve);
      }),
  };
}
