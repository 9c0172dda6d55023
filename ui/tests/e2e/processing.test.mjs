import assert from 'node:assert/strict';
import { after, describe, it } from 'node:test';
import { ZIP_BYTES, json, never } from './fakeBackend.mjs';
import { closeBrowser, gone, scrubbedEmail, setup, stepStates, until, visible, waitPath } from './harness.mjs';

after(closeBrowser);

const PROFILE = { name: 'Ann', email: 'ann@x.example', role: 'CTO', ratePerQuery: 2.5, currency: 'EUR' };
const EMAILS = [
  scrubbedEmail(1, {
    body_scrubbed: 'Call [PERSON] at [PHONE]',
    pii_replacements: [
      { original: 'Zelda Quux', replacement: '[PERSON]', category: 'NER_PERSON', start: 5, end: 15 },
      { original: '+44 20 7946 0991', replacement: '[PHONE]', category: 'PHONE', start: 19, end: 35 },
      { original: 'cut-away-secret@example.org', replacement: '[EMAIL]', category: 'EMAIL', start: 40, end: 67 },
    ],
  }),
  scrubbedEmail(2),
];

// Seeds a finished build, confirms the review and lands on /processing. The fake desktop keeps
// what the review saved and hands it back through get_scrubbed_emails.
async function submit(t, { profile = PROFILE, bridge = {}, prepare = () => {}, result = null, ...options } = {}) {
  let saved = [];
  const w = await setup(t, {
    storage: {
      profile,
      connectedAccounts: [{ provider: 'gmail', email: 'ann@gmail.com', status: 'connected', emailCount: 2 }],
      buildComplete: true,
      pellucorResult: result,
    },
    bridge: {
      get_deduped_emails: () => EMAILS,
      get_email_classifications: () => EMAILS.map(() => ({ label: 'work', confidence: 1, work_score: 1, personal_score: 0 })),
      save_reviewed_emails: (a) => {
        saved = a.emails;
        return saved.length;
      },
      get_scrubbed_emails: () => saved,
      ...bridge,
    },
    ...options,
  });
  w.backend.state.build = { ...w.backend.state.build, version: '7' };
  prepare(w.backend);
  await w.goto('/review');
  await w.page.getByRole('button', { name: 'Submit 2 Emails for Processing' }).click();
  await w.page.getByRole('dialog').getByRole('button', { name: 'Submit' }).click();
  await waitPath(w.page, '/processing');
  return w;
}

async function showProcessingAgain(w) {
  await w.page.getByRole('link', { name: 'Profile' }).click();
  // The processing screen must be gone first, or the next showing would be the same one.
  await gone(w.text('Processing Your Pellucor'));
  await w.page.evaluate(() => {
    history.pushState({}, '', '/processing');
    dispatchEvent(new PopStateEvent('popstate'));
  });
  await visible(w.text('Processing Your Pellucor'));
}

const restCalls = (w) => w.backend.requests().map((r) => `${r.method} ${r.path}`);

describe('cloud processing', () => {
  it('runs every step against the REST backend and stores the result; the upload holds no replaced originals', async (t) => {
    const w = await submit(t);
    await waitPath(w.page, '/done');
    assert.deepEqual(restCalls(w).slice(0, 8), [
      'PUT /api/v1/profile',
      'POST /api/v1/projects',
      'POST /api/v1/emails/ingest',
      'POST /api/v1/extract/batch',
      'GET /api/v1/extract/status/task-1',
      'POST /api/v1/heuristics/consolidate',
      'PUT /api/v1/heuristics/proj-1/approve',
      'POST /api/v1/pellucor/build',
    ]);
    const body = (path) => JSON.parse(w.backend.requests('', `/api/v1${path}`)[0].body);
    assert.deepEqual(body('/profile'), { email: 'ann@x.example', name: 'Ann', role: 'CTO', rate_per_query: 2.5, currency: 'EUR' });
    assert.deepEqual(body('/projects'), { name: "Ann's Pellucor" });
    const ingestText = w.backend.requests('POST', '/api/v1/emails/ingest')[0].body;
    for (const original of ['Zelda Quux', '+44 20 7946 0991', 'cut-away-secret@example.org']) assert.ok(!ingestText.includes(original), original);
    const ingest = JSON.parse(ingestText);
    assert.equal(ingest.project_id, 'proj-1');
    assert.deepEqual(ingest.emails[0], {
      from_addr: '[EMAIL_1]',
      to_addrs: ['[EMAIL]'],
      subject: 'Subject 1',
      body: 'Call [PERSON] at [PHONE]',
      date: '2026-03-04T10:00:00Z',
      pii_replacements: [
        { original: '', replacement: '[PERSON]', category: 'NER_PERSON', start: 5, end: 15 },
        { original: '', replacement: '[PHONE]', category: 'PHONE', start: 19, end: 35 },
        { original: '', replacement: '[EMAIL]', category: 'EMAIL', start: 40, end: 67 },
      ],
    });
    assert.deepEqual(body('/heuristics/proj-1/approve'), { rule_ids: ['r1', 'r2'] });
    assert.deepEqual(body('/pellucor/build'), {
      project_id: 'proj-1',
      rules: [
        { condition: 'c1', action: 'a1', confidence: 0.9 },
        { condition: 'c2', action: 'a2', confidence: 0.5 },
      ],
      memories: [{ m: 1 }],
      opinions: [],
      communication_style: { tone: 'plain' },
      user_details: { role: 'CTO', industry: '', description: '' },
      cost: { rate: 2.5, per: 'query', currency: 'EUR' },
    });
    const stored = await w.storage();
    assert.equal(stored.projectId, 'proj-1');
    assert.deepEqual(stored.pellucorResult, {
      exportId: 'exp-1',
      numVectors: 42,
      dimension: 384,
      version: '7',
      downloadUrl: `${w.backend.url}/api/v1/export/exp-1/download`,
    });
    // Back leaves /done for the review, never for /processing; showing /processing again
    // (or reloading it) uploads nothing: the confirmed set was consumed.
    await until(() => w.backend.requests('GET', '/api/v1/pellucors').length === 1, 'result listed');
    const before = w.backend.requests().length;
    await w.page.goBack();
    await waitPath(w.page, '/review');
    await w.goto('/processing');
    await visible(w.text('No emails selected for processing.'));
    assert.equal(w.backend.requests().length, before);
  });

  it('a profile without a rate sends no cost; no rules means no approval and an empty rule list', async (t) => {
    const w = await submit(t, {
      profile: { name: 'Ann', email: 'ann@x.example' },
      prepare: (backend) => (backend.state.consolidation = { rules: [], memories: [], opinions: [] }),
    });
    await waitPath(w.page, '/done');
    assert.equal(w.backend.requests('PUT', '/api/v1/heuristics').length, 0);
    const build = JSON.parse(w.backend.requests('POST', '/api/v1/pellucor/build')[0].body);
    assert.deepEqual(build.rules, []);
    assert.deepEqual(build.communication_style, {});
    assert.ok(!('cost' in build));
    assert.deepEqual(JSON.parse(w.backend.requests('PUT', '/api/v1/profile')[0].body), { email: 'ann@x.example', name: 'Ann' });
  });

  it('each failing step stops the run at its phase; showing the screen again retries the same set', async (t) => {
    const failures = [
      ['PUT', '/api/v1/profile', () => ({ status: 500, body: 'profile down' }), 'API error: 500 profile down', 'Syncing profile...'],
      ['POST', '/api/v1/emails/ingest', () => ({ status: 413, body: 'too large' }), 'API error: 413 too large', 'Uploading emails...'],
      ['GET', /^\/api\/v1\/extract\/status\//, () => json({ status: 'error', error: null }), 'Extraction failed', 'Starting extraction...'],
      ['GET', /^\/api\/v1\/extract\/status\//, () => json({ status: 'error', error: 'no clusters' }), 'no clusters', 'Starting extraction...'],
      ['POST', '/api/v1/heuristics/consolidate', () => ({ status: 500, body: '<html>oops</html>' }), 'API error: 500 <html>oops</html>', 'Consolidating knowledge...'],
      ['POST', '/api/v1/pellucor/build', () => ({ status: 200, body: 'not json' }), null, 'Building FAISS pellucor...'],
    ];
    let undo = () => {};
    const w = await submit(t, { prepare: (backend) => (undo = backend.override(...failures[0].slice(0, 3))) });
    for (const [i, [method, path, reply, text, label]] of failures.entries()) {
      if (i > 0) {
        undo = w.backend.override(method, path, reply);
        await showProcessingAgain(w);
      }
      const box = w.page.getByRole('alert');
      await visible(box);
      if (text !== null) assert.equal(await box.textContent(), text);
      const states = await stepStates(w.page);
      const failed = states.find(([, s]) => s === 'error');
      assert.ok(failed && failed[0] === label, `${label}: ${JSON.stringify(states)}`);
      assert.equal(new URL(w.page.url()).pathname, '/processing');
      assert.equal((await w.storage()).pellucorResult, null);
      undo();
    }
    assert.equal(w.backend.requests('POST', '/api/v1/projects').length, failures.length - 1);
    await showProcessingAgain(w);
    await waitPath(w.page, '/done');
    const ingests = w.backend.requests('POST', '/api/v1/emails/ingest').map((r) => JSON.parse(r.body).emails.length);
    assert.deepEqual(ingests, Array(ingests.length).fill(2));
  });

  it('polls extraction every 3 s with its progress and gives up after an hour without change', async (t) => {
    const w = await submit(t, {
      clock: true,
      prepare: (backend) => (backend.state.extraction = [{ status: 'running', progress: 3, total: 7, error: null }]),
    });
    await visible(w.text('Extracting knowledge (3/7 clusters)'));
    const polls = () => w.backend.requests('GET', '/api/v1/extract/status/').length;
    const first = polls();
    await w.page.clock.runFor(3000);
    await until(() => polls() === first + 1, 'next poll');
    await w.page.clock.fastForward(60 * 60 * 1000);
    await visible(w.text('Extraction timed out'));
  });

  it('keeps polling while progress changes', async (t) => {
    const w = await submit(t, {
      clock: true,
      prepare: (backend) => {
        backend.state.extraction = [1, 2, 3, 4].map((p) => ({ status: 'running', progress: p, total: 9, error: null }));
        backend.state.extraction.push({ status: 'done', progress: 9, total: 9, error: null });
      },
    });
    for (const p of [1, 2, 3, 4]) {
      await visible(w.text(`Extracting knowledge (${p}/9 clusters)`));
      await w.page.clock.fastForward(60 * 60 * 1000 - 1);
    }
    await waitPath(w.page, '/done');
  });

  it('an unfinished step stays active', async (t) => {
    const w = await submit(t, { prepare: (backend) => backend.override('POST', '/api/v1/extract/batch', never) });
    await visible(w.text('Starting extraction...'));
    assert.deepEqual((await stepStates(w.page)).map(([, s]) => s), ['completed', 'active', 'pending', 'pending', 'pending']);
  });

  it('a run finishing after the user left stores its result without pulling them back; earnings follow it', async (t) => {
    let release;
    const w = await submit(t, {
      result: { exportId: 'exp-0' },
      prepare: (backend) =>
        backend.override('POST', '/api/v1/pellucor/build', () => new Promise((r) => (release = r))),
    });
    await until(() => release, 'build requested');
    await w.page.getByRole('link', { name: 'Earnings' }).click();
    await until(() => w.backend.requests('GET', '/api/v1/pellucor/exp-0/earnings').length === 1, 'earnings of the old result');
    release(json({ export_id: 'exp-9', num_vectors: 1, dimension: 384, version: '9', download_url: 'x' }));
    await until(() => w.backend.requests('GET', '/api/v1/pellucor/exp-9/earnings').length === 1, 'earnings of the new result');
    assert.equal(new URL(w.page.url()).pathname, '/earnings');
    assert.equal((await w.storage()).pellucorResult.exportId, 'exp-9');
  });

  it('uploads nothing when the desktop holds another set than the one confirmed', async (t) => {
    const w = await submit(t, { bridge: { get_scrubbed_emails: () => [EMAILS[1], EMAILS[0]] } });
    await visible(w.text('The reviewed emails changed. Review them again.'));
    assert.deepEqual((await stepStates(w.page))[0], ['Uploading emails', 'error']);
    assert.equal(w.backend.requests().length, 0);
  });

  it('refuses a backend address that would send mail in clear text', async (t) => {
    const w = await submit(t, { apiUrl: 'http://192.0.2.1/api/v1' });
    await visible(w.text('Invalid backend URL'));
    assert.equal(w.backend.requests().length, 0);
  });

  it('without a profile nothing is sent', async (t) => {
    const w = await submit(t, { profile: null });
    await visible(w.text('No profile found. Go back to Profile Setup.'));
    assert.equal(w.backend.requests().length, 0);
  });
});

describe('serverless', () => {
  it('runs the jobs through the RunPod routes and downloads the archive it returned', async (t) => {
    const w = await submit(t, { mode: 'serverless' });
    await waitPath(w.page, '/done');
    await until(() => w.backend.requests('POST').length === 8, 'result listed');
    const paths = w.backend.requests().map((r) => `${r.method} ${r.path}`);
    assert.ok(paths.every((p) => p.includes('/v2/endpoint1/')), paths.join('\n'));
    const actions = w.backend.requests('POST').map((r) => JSON.parse(r.body).input.action);
    assert.deepEqual(actions, ['upsert_profile', 'create_project', 'ingest_emails', 'extract_batch', 'consolidate', 'approve_heuristics', 'build_pellucor', 'list_pellucors']);
    const auth = w.backend.requests('POST')[0].headers.authorization;
    assert.equal(auth, `Bearer ${w.apiKey}`);
    const create = JSON.parse(w.backend.requests('POST').find((r) => r.body.includes('create_project')).body);
    assert.deepEqual(create.input, { action: 'create_project', name: "Ann's Pellucor", user_email: 'ann@x.example' });
    // The archive of this run is in memory: the download writes it without fetching.
    await w.page.getByRole('button', { name: 'Download Pellucor' }).click();
    await until(() => w.callsOf('fs.write_file').length === 1, 'file written');
    assert.equal(w.callsOf('fs.write_file')[0].args.data, ZIP_BYTES.toString('base64'));
    assert.equal(w.backend.requests('GET', '/api/v1/export').length, 0);
  });

  it('an extraction job that timed out fails at once', async (t) => {
    const w = await submit(t, { mode: 'serverless' });
    await waitPath(w.page, '/done');
    w.backend.state.extraction = [{ status: 'TIMED_OUT' }];
    w.backend.state.extractionPolls = 0;
    // A new confirmed set for a second run.
    await w.page.goto(w.origin + '/review');
    await w.page.getByRole('button', { name: 'Submit 2 Emails for Processing' }).click();
    await w.page.getByRole('dialog').getByRole('button', { name: 'Submit' }).click();
    await visible(w.page.getByText(/^RunPod job failed: \{"id":"job-\d+","status":"TIMED_OUT"\}$/));
  });
});
