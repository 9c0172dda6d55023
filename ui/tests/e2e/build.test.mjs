import assert from 'node:assert/strict';
import { after, describe, it } from 'node:test';
import { closeBrowser, deferred, gone, rawEmail, reject, setup, stepStates, until, visible, waitPath } from './harness.mjs';

after(closeBrowser);

const PIPELINE = [
  'check_ner_model_status',
  'check_model_status',
  'set_raw_emails',
  'update_settings',
  'scrub_emails',
  'deduplicate_emails',
  'embed_emails',
  'cluster_emails',
  'classify_emails',
];

// Signed in to gmail with two e-mails fetched at start-up, then Build.
async function startBuild(t, bridge = {}, profile = { name: 'Ann', email: 'ann@x.example' }) {
  const w = await setup(t, {
    storage: { profile, connectedAccounts: [{ provider: 'gmail', email: 'ann@gmail.com', status: 'connected', emailCount: 2 }], buildComplete: true },
    bridge: {
      check_oauth_session: ({ provider }) => ({ signed_in: provider === 'gmail', username: provider === 'gmail' ? 'ann@gmail.com' : null }),
      fetch_oauth_emails: () => [rawEmail(1), rawEmail(2)],
      get_deduped_emails: () => [],
      ...bridge,
    },
  });
  await w.goto('/connect');
  const build = w.page.getByRole('button', { name: 'Build Pellucor (2 emails)' });
  await visible(build);
  await build.click();
  return w;
}

const pipelineCalls = (w) => w.names().filter((n) => PIPELINE.includes(n) || n.startsWith('download_'));

describe('local build', () => {
  it('runs the nine steps in order and opens the review in place of the build screen', async (t) => {
    const w = await startBuild(t, {}, { name: 'Ann', email: 'ann@x.example', role: 'CTO', industry: 'Tech' });
    await waitPath(w.page, '/review');
    assert.deepEqual(pipelineCalls(w), PIPELINE);
    assert.deepEqual(w.callsOf('set_raw_emails')[0].args.emails.map((e) => e.id), ['raw-1', 'raw-2']);
    assert.deepEqual(w.callsOf('update_settings')[0].args, { nerEnabled: true });
    // The scrubbed list is not needed here: it stays in the program.
    assert.deepEqual(w.callsOf('scrub_emails')[0].options, { discardValue: true });
    assert.deepEqual(w.callsOf('classify_emails')[0].args, { jobTitle: 'CTO', industry: 'Tech' });
    assert.equal((await w.storage()).buildComplete, true);
    await w.page.goBack();
    await waitPath(w.page, '/connect');
  });

  it('downloads a missing model; a failing download stops at its step with the text as it came', async (t) => {
    const w = await startBuild(t, {
      check_ner_model_status: () => ({ downloaded: false, model_path: '' }),
      download_ner_model: () => '/m/ner',
      check_model_status: () => ({ downloaded: false, model_path: '' }),
      download_model: () => reject('Model download error: Model download failed: Model download error: Model hub not configured'),
    });
    await visible(w.text('Model download error: Model download failed: Model download error: Model hub not configured'));
    assert.deepEqual(pipelineCalls(w), ['check_ner_model_status', 'download_ner_model', 'check_model_status', 'download_model']);
    const states = await stepStates(w.page);
    assert.deepEqual(states.slice(0, 3), [
      ['Checking NER model', 'completed'],
      ['Checking embedding model', 'error'],
      ['Loading emails into pipeline', 'pending'],
    ]);
  });

  it('a failing embedding leaves later steps pending and the review disabled; no role sends nulls', async (t) => {
    const w = await startBuild(t, { embed_emails: () => reject('Embed error: Model not downloaded. Download the model first.') });
    await visible(w.text('Embed error: Model not downloaded. Download the model first.'));
    assert.deepEqual((await stepStates(w.page)).slice(5), [
      ['Deduplicating emails', 'completed'],
      ['Embedding emails', 'error'],
      ['Clustering emails', 'pending'],
      ['Classifying work vs personal', 'pending'],
    ]);
    assert.equal((await w.storage()).buildComplete, false);
    assert.equal(await w.page.locator('.nav-item', { hasText: 'Review' }).evaluate((e) => e.tagName), 'SPAN');
    // Opening the review anyway shows only the load error and asks the desktop nothing.
    await w.goto('/review');
    await visible(w.text('Failed to load emails'));
    assert.equal(w.callsOf('get_deduped_emails').length, 0);
  });

  it('a rejection that is neither text nor error shows its JSON text; the last step reads null role and industry', async (t) => {
    const w = await startBuild(t, { classify_emails: () => reject({ code: 1 }) });
    await visible(w.text('{"code":1}'));
    assert.deepEqual(w.callsOf('classify_emails')[0].args, { jobTitle: null, industry: null });
  });

  it('showing the screen again during a run joins it instead of starting another', async (t) => {
    const scrub = deferred();
    const w = await startBuild(t, { scrub_emails: () => scrub.promise });
    await until(() => w.callsOf('scrub_emails').length === 1, 'scrub started');
    await w.page.getByRole('link', { name: 'Profile' }).click();
    await gone(w.text('Building Your Pellucor'));
    await w.page.evaluate(() => {
      history.pushState({}, '', '/building');
      dispatchEvent(new PopStateEvent('popstate'));
    });
    await visible(w.text('Scrubbing PII from emails'));
    assert.deepEqual((await stepStates(w.page))[4], ['Scrubbing PII from emails', 'active']);
    scrub.resolve([]);
    await waitPath(w.page, '/review');
    assert.deepEqual(pipelineCalls(w), PIPELINE);
  });

  it('a run that finishes after the user left does not pull them to the review', async (t) => {
    const classify = deferred();
    const w = await startBuild(t, { classify_emails: () => classify.promise });
    await until(() => w.callsOf('classify_emails').length === 1, 'classify started');
    await w.page.getByRole('link', { name: 'Your Pellucor' }).click();
    classify.resolve([]);
    await until(async () => (await w.storage()).buildComplete === true, 'build complete');
    assert.equal(new URL(w.page.url()).pathname, '/done');
  });

  it('without e-mails nothing is sent and the first step shows the error', async (t) => {
    const w = await setup(t, { storage: { profile: { name: 'Ann', email: 'a@x' } } });
    await w.goto('/building');
    await visible(w.text('No emails loaded. Go back and connect an account first.'));
    assert.deepEqual((await stepStates(w.page))[0], ['Checking NER model', 'error']);
    assert.equal(await w.text('Processing 0 emails locally on your device. This may take a few minutes.').count(), 1);
    assert.deepEqual(pipelineCalls(w), []);
  });
});
