import assert from 'node:assert/strict';
import { after, describe, it } from 'node:test';
import { ZIP_BYTES, json, never, pellucorRecord } from './fakeBackend.mjs';
import { closeBrowser, reject, setup, until, visible, waitPath } from './harness.mjs';

after(closeBrowser);

const ACCOUNTS = [{ provider: 'gmail', email: 'ann@gmail.com', status: 'connected', emailCount: 2 }];

async function openDone(t, { result = { exportId: 'exp-new', numVectors: 1, dimension: 384, version: '2' }, list, bridge } = {}) {
  const w = await setup(t, { storage: { profile: { name: 'Ann', email: 'a@x' }, connectedAccounts: ACCOUNTS, pellucorResult: result }, bridge });
  w.backend.state.pellucors = list ?? [pellucorRecord('exp-old', { version: '1', profile: { name: 'Old Ann' } }), pellucorRecord('exp-new', { version: '2' })];
  await w.goto('/done');
  return w;
}

const details = (page) =>
  page.locator('dl.details').first().evaluate((dl) => [...dl.querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]));

describe('result', () => {
  it('shows the stored result among the listed ones and saves its archive through the dialog', async (t) => {
    const w = await openDone(t);
    await visible(w.page.getByTestId('pellucor-name'));
    assert.equal(await w.page.getByTestId('pellucor-name').textContent(), 'Ann Example');
    assert.equal(await w.page.getByTestId('pellucor-version').textContent(), 'v2');
    assert.deepEqual(await details(w.page), [
      ['Knowledge Items', '5'],
      ['Rules', '2'],
      ['Memories', '3'],
      ['Vectors', '4,321'],
      ['Connected Accounts', '1ann@gmail.com'],
      ['Rate', 'USD 2.50 / query'],
    ]);
    // The account pill sets its icon beside the address, apart from it and centred on it.
    const [gap, offset] = await w.page.locator('.pill', { hasText: 'ann@gmail.com' }).evaluate((pill) => {
      const icon = pill.querySelector('svg').getBoundingClientRect();
      const range = document.createRange();
      range.selectNode([...pill.childNodes].find((n) => n.nodeType === Node.TEXT_NODE));
      const text = range.getBoundingClientRect();
      return [text.left - icon.right, Math.abs(text.top + text.height / 2 - (icon.top + icon.height / 2))];
    });
    assert.ok(gap >= 3 && offset <= 1.5, `icon ${gap}px before the address, ${offset}px off its middle`);
    assert.equal(await w.page.getByTestId('total-queries').textContent(), '1,234');
    assert.equal(await w.page.getByTestId('total-earned').textContent(), 'USD 12.50');
    await w.page.getByRole('button', { name: 'Download Pellucor' }).click();
    await until(() => w.callsOf('fs.write_file').length === 1, 'file written');
    assert.deepEqual(w.callsOf('dialog.save')[0].args, {
      defaultPath: 'knowledge-pellucor-v2.zip',
      filters: [{ name: 'ZIP Archive', extensions: ['zip'] }],
      title: 'Save Knowledge Pellucor',
    });
    assert.deepEqual(w.callsOf('fs.write_file')[0].args, { path: '/home/user/knowledge.zip', data: ZIP_BYTES.toString('base64') });
    const download = w.backend.requests('GET', '/api/v1/export/')[0];
    assert.equal(download.path, '/api/v1/export/exp-new/download');
    assert.equal(download.headers['x-api-key'], undefined);
    assert.ok(await w.page.getByRole('button', { name: 'Download Pellucor' }).isEnabled());
  });

  it('download edge cases: cancelled dialog, a missing export, a refused write, a hostile version', async (t) => {
    let answer = null;
    const w = await openDone(t, {
      list: [pellucorRecord('exp-new', { version: '1/../x\u0007' })],
      bridge: {
        'dialog.save': () => answer,
        'fs.write_file': ({ path }) => reject(`Writing to ${path} is not allowed`),
      },
    });
    const button = w.page.getByRole('button', { name: 'Download Pellucor' });
    await visible(button);
    await button.click();
    await until(() => w.callsOf('dialog.save').length === 1, 'dialog');
    await until(() => button.isEnabled(), 'button usable again');
    assert.equal(await w.page.getByRole('alert').count(), 0);
    assert.equal(w.callsOf('dialog.save')[0].args.defaultPath, 'knowledge-pellucor-v1_.._x_.zip');
    answer = '/elsewhere/x.zip';
    await button.click();
    await visible(w.text('Download failed: Writing to /elsewhere/x.zip is not allowed'));
    const undo = w.backend.override('GET', /^\/api\/v1\/export\//, () => ({ status: 404, body: 'gone' }));
    await button.click();
    await visible(w.text('Download failed: Failed to fetch pellucor: 404'));
    undo();
  });

  it('deleting the own result shows the none view and disables Earnings', async (t) => {
    const w = await openDone(t);
    await w.page.getByRole('button', { name: 'Delete Pellucor' }).click();
    await visible(w.text('Are you sure? This will permanently delete your pellucor and all earnings data.'));
    await w.page.getByRole('button', { name: 'Cancel' }).click();
    await w.page.getByRole('button', { name: 'Delete Pellucor' }).click();
    await w.page.getByRole('button', { name: 'Yes, Delete' }).click();
    await visible(w.text('No Pellucor Built Yet'));
    assert.deepEqual(w.backend.requests('DELETE').map((r) => r.path), ['/api/v1/pellucor/exp-new']);
    assert.equal((await w.storage()).pellucorResult, null);
    assert.equal(await w.page.locator('.nav-item', { hasText: 'Earnings' }).evaluate((e) => e.tagName), 'SPAN');
    const build = w.page.getByRole('link', { name: 'Build Your Pellucor' });
    assert.equal(await build.evaluate((e) => getComputedStyle(e).textDecorationLine), 'none');
    await build.click();
    await waitPath(w.page, '/connect');
  });

  it('deleting another listed profile keeps the stored result; a failed delete says so', async (t) => {
    const w = await openDone(t, { result: { exportId: 'exp-unlisted' }, list: [pellucorRecord('exp-old', { version: '1' })] });
    await visible(w.page.getByTestId('pellucor-version'));
    assert.equal(await w.page.getByTestId('pellucor-version').textContent(), 'v1');
    const undo = w.backend.override('DELETE', /^\/api\/v1\/pellucor\//, () => ({ status: 500, body: 'nope' }));
    await w.page.getByRole('button', { name: 'Delete Pellucor' }).click();
    await w.page.getByRole('button', { name: 'Yes, Delete' }).click();
    await visible(w.text('Delete failed: API error: 500 nope'));
    undo();
    await w.page.getByRole('button', { name: 'Yes, Delete' }).click();
    await visible(w.text('No Pellucor Built Yet'));
    assert.equal((await w.storage()).pellucorResult.exportId, 'exp-unlisted');
    assert.equal(await w.page.locator('.nav-item', { hasText: 'Earnings' }).evaluate((e) => e.tagName), 'A');
  });

  it('a listed profile without numbers shows "--" and "Free"; the sidebar keeps working', async (t) => {
    const w = await openDone(t, { list: [{ pellucor_id: 'exp-new' }] });
    await visible(w.page.getByTestId('vectors'));
    assert.equal(await w.page.getByTestId('pellucor-name').textContent(), 'Knowledge Pellucor');
    assert.equal(await w.page.getByTestId('vectors').textContent(), '--');
    assert.equal(await w.page.getByTestId('rate').textContent(), 'Free');
    assert.equal(await w.page.getByTestId('total-earned').textContent(), 'USD --');
    await w.page.getByRole('link', { name: 'Earnings' }).click();
    await waitPath(w.page, '/earnings');
  });

  it('a listing failure shows the none view', async (t) => {
    const w = await setup(t);
    w.backend.override('GET', '/api/v1/pellucors', () => ({ status: 502, body: 'bad gateway' }));
    await w.goto('/done');
    await visible(w.text('No Pellucor Built Yet'));
    await visible(w.text('Connect your email and build your first Knowledge Pellucor to see it here.'));
  });
});

describe('earnings', () => {
  async function openEarnings(t, earnings) {
    const w = await setup(t, { storage: { pellucorResult: { exportId: 'exp-1' } } });
    if (earnings) w.backend.state.earnings = earnings;
    return w;
  }

  it('shows totals, rate and sessions in the reply currency', async (t) => {
    const w = await openEarnings(t, {
      currency: 'GBP',
      total_earned: 12.5,
      total_queries: 7,
      rate_per_query: 2.5,
      sessions: [{ session_id: 'abcdefghijkl', created_at: '2026-03-04T10:00:00Z', queries: 7, amount_earned: 12.5, status: 'closed' }],
    });
    await w.goto('/earnings');
    await until(async () => (await w.page.getByTestId('total-earned').textContent()) === '£12.50', 'totals');
    assert.equal(await w.page.getByTestId('current-rate').textContent(), '£2.50/query');
    assert.equal(await w.page.getByTestId('total-queries').textContent(), '7');
    assert.deepEqual(await w.page.locator('.data-table tbody td').allTextContents(), ['3/4/2026', 'abcdefgh...', '7', '£12.50', 'closed']);
    assert.equal(w.backend.requests('GET', '/api/v1/pellucor/exp-1/earnings').length, 1);
    await w.page.getByRole('button', { name: 'Refresh' }).click();
    await until(() => w.backend.requests('GET', '/api/v1/pellucor/exp-1/earnings').length === 2, 'refresh');
  });

  it('an unknown currency shows "$"; no sessions yet; placeholders before the first answer', async (t) => {
    const w = await openEarnings(t, { currency: 'XYZ', total_earned: 0, total_queries: 0, sessions: [] });
    let release;
    w.backend.override('GET', /earnings$/, () => new Promise((r) => (release = r)));
    await w.goto('/earnings');
    await visible(w.text('Loading...'));
    assert.equal(await w.page.getByTestId('total-earned').textContent(), '--');
    assert.equal(await w.page.getByTestId('current-rate').textContent(), '$0.00/query');
    assert.ok(await w.page.getByRole('button', { name: 'Refresh' }).isDisabled());
    await until(() => release, 'request arrived');
    release(json(w.backend.state.earnings));
    await visible(w.text('No sessions yet. Earnings will appear here after your pellucor is queried.'));
    assert.equal(await w.page.getByTestId('total-earned').textContent(), '$0.00');
    assert.equal(await w.page.getByTestId('current-rate').textContent(), '$0.00/query');
  });

  it('a failure shows its message and keeps the last numbers', async (t) => {
    const w = await openEarnings(t);
    await w.goto('/earnings');
    await until(async () => (await w.page.getByTestId('total-earned').textContent()) === '$12.50', 'totals');
    w.backend.override('GET', /earnings$/, () => ({ status: 500, body: 'ledger down' }));
    await w.page.getByRole('button', { name: 'Refresh' }).click();
    await visible(w.text('API error: 500 ledger down'));
    assert.equal(await w.page.getByTestId('total-earned').textContent(), '$12.50');
  });

  it('without a result there is nothing to load', async (t) => {
    const w = await setup(t);
    w.backend.override('GET', /earnings$/, never);
    await w.goto('/earnings');
    await visible(w.text('No pellucor has been built yet. Complete the pipeline first.'));
    assert.equal(w.backend.requests().length, 0);
  });
});

describe('improve', () => {
  it('is a placeholder leading back to the connection screen', async (t) => {
    const w = await setup(t, { storage: { profile: { name: 'Ann', email: 'a@x' } } });
    await w.goto('/improve');
    await visible(w.text('Coming Soon'));
    assert.equal(await w.page.locator('header h1').textContent(), 'Improve Pellucor');
    await visible(w.text('For now, you can connect additional email accounts to add more data to your pellucor.'));
    const more = w.page.getByRole('link', { name: 'Connect More Email' });
    assert.equal(await more.evaluate((e) => getComputedStyle(e).textDecorationLine), 'none');
    await more.click();
    await waitPath(w.page, '/connect');
  });
});
