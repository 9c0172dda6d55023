import assert from 'node:assert/strict';
import { after, describe, it } from 'node:test';
import { closeBrowser, PROFILE, reject, setup, until, visible, waitPath } from './harness.mjs';

after(closeBrowser);

async function navState(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.nav-item')].map((e) => [e.textContent.replace(/\s+/g, ' ').trim(), e.tagName === 'A']),
  );
}

describe('frame', () => {
  it('first start: profile screen, enabled entries, footer, packaged fonts, the built CSP, no scrollbar', async (t) => {
    const w = await setup(t);
    await w.page.setViewportSize({ width: 1200, height: 800 });
    const fontRequests = [];
    w.page.on('request', (r) => r.resourceType() === 'font' && fontRequests.push(new URL(r.url()).hostname));
    await w.goto('/');
    await visible(w.text('Tell us about yourself'));
    assert.equal(await w.page.locator('header h1').textContent(), 'Profile Setup');
    assert.deepEqual(await navState(w.page), [
      ['Profile', true],
      ['1Connect', false],
      ['2Review', false],
      ['Your Pellucor', true],
      ['Earnings', false],
      ['ImproveBETA', false],
    ]);
    assert.equal(await w.page.getByTestId('sidebar-foot').textContent(), 'v0.2.0 -- Knowledge Pellucor Builder');
    assert.equal(await w.page.getByTestId('sidebar-title').textContent(), 'Pellucor');
    assert.equal(await w.page.getByTestId('sidebar-subtitle').textContent(), 'Knowledge Pellucor Builder');
    const csp = await w.page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
    assert.match(csp, /default-src 'self'; script-src 'self'/);
    await w.page.evaluate(() => document.fonts.ready);
    assert.ok(await w.page.evaluate(() => document.fonts.check('16px "DM Sans"')));
    assert.ok(fontRequests.every((h) => h === '127.0.0.1'));
    // At the window's own size the first screen fits: its content column does not scroll.
    const [scrollHeight, clientHeight] = await w.page.locator('main.content').evaluate((c) => [c.scrollHeight, c.clientHeight]);
    assert.ok(scrollHeight <= clientHeight, `content ${scrollHeight}px in ${clientHeight}px`);
    // The key of the configuration view never reaches the DOM or storage.
    assert.ok(!(await w.page.content()).includes(w.apiKey));
    assert.ok(!(await w.page.evaluate(() => JSON.stringify(localStorage))).includes(w.apiKey));
  });

  it('an unknown path becomes "/" without a history entry', async (t) => {
    const w = await setup(t);
    await w.goto('/');
    await visible(w.text('Tell us about yourself'));
    const before = await w.page.evaluate(() => history.length);
    await w.page.evaluate(() => {
      history.pushState({}, '', '/nowhere');
      dispatchEvent(new PopStateEvent('popstate'));
    });
    await waitPath(w.page, '/');
    assert.equal(await w.page.evaluate(() => history.length), before + 1);
    await w.goto('/index.html');
    await waitPath(w.page, '/');
  });

  for (const [orgName, orgSubtitle, title, subtitle] of [
    ['<img src=x onerror="window.__owned=1">Acme', '', '<img src=x onerror="window.__owned=1">Acme', 'Knowledge Pellucor Builder'],
    ['', 'Consulting <b>Ltd</b>', 'Pellucor', 'Consulting <b>Ltd</b>'],
  ]) {
    it(`organisation texts ${JSON.stringify([orgName, orgSubtitle])} show as text, empty ones as defaults`, async (t) => {
      const w = await setup(t, {
        bridge: {
          get_app_config: () => ({
            backend_mode: 'pod',
            api_url: 'http://127.0.0.1:9/api/v1',
            runpod_endpoint_id: null,
            runpod_api_key: null,
            api_key: null,
            org_name: orgName,
            org_subtitle: orgSubtitle,
          }),
        },
      });
      await w.goto('/');
      await visible(w.page.getByTestId('sidebar-title'));
      assert.equal(await w.page.getByTestId('sidebar-title').textContent(), title);
      assert.equal(await w.page.getByTestId('sidebar-subtitle').textContent(), subtitle);
      assert.equal(await w.page.evaluate(() => window.__owned), undefined);
    });
  }

  it('a configuration that cannot be read gives the defaults, silently, after one retry', async (t) => {
    const w = await setup(t, { bridge: { get_app_config: () => reject('Config error: broken') } });
    await w.goto('/');
    await visible(w.text('Tell us about yourself'));
    assert.equal(await w.page.getByTestId('sidebar-title').textContent(), 'Pellucor');
    assert.equal(w.callsOf('get_app_config').length, 2);
    assert.equal(await w.page.locator('[role=alert]').count(), 0);
  });

  it('a restart brings back profile, accounts, build state and result, but no e-mails', async (t) => {
    const w = await setup(t, {
      storage: {
        profile: PROFILE,
        connectedAccounts: [{ provider: 'gmail', email: 'ann@gmail.com', status: 'connected', emailCount: 3 }],
        projectId: 'p1',
        buildComplete: true,
        pellucorResult: { exportId: 'exp-1', numVectors: 4, dimension: 384, version: '1', downloadUrl: 'x' },
      },
    });
    await w.goto('/connect');
    await visible(w.text('Connected Accounts'));
    assert.equal(await w.page.locator('.nav-item', { hasText: 'Review' }).evaluate((e) => e.tagName), 'A');
    assert.equal(await w.page.locator('.nav-item', { hasText: 'Earnings' }).evaluate((e) => e.tagName), 'A');
    assert.match(await w.page.getByTestId('sidebar-foot').textContent(), /Ann Example.*ann@corp\.example/);
    const build = w.page.getByRole('button', { name: 'Build Pellucor (0 emails)' });
    assert.ok(await build.isDisabled());
  });

  for (const [label, value] of [
    ['null accounts', '{"connectedAccounts":null}'],
    ['an array', '[]'],
    ['a string', '"x"'],
    ['a stored archive', '{"pellucorResult":{"exportId":"e","pellucorZipB64":"AAAA"}}'],
    ['a profile of the wrong kind', '{"profile":"x","connectedAccounts":[null,{"provider":"gmail"}]}'],
  ]) {
    it(`saved progress holding ${label} still renders`, async (t) => {
      const w = await setup(t, { storage: value });
      await w.goto('/connect');
      await visible(w.text('Add Account'));
      const saved = await w.storage();
      assert.deepEqual(Object.keys(saved), ['profile', 'connectedAccounts', 'projectId', 'buildComplete', 'pellucorResult']);
      assert.ok(!JSON.stringify(saved).includes('pellucorZipB64'));
    });
  }

  it('a storage write that throws keeps the change in memory', async (t) => {
    const w = await setup(t, {
      init: () => {
        Storage.prototype.setItem = () => {
          throw new DOMException('full', 'QuotaExceededError');
        };
      },
    });
    await w.goto('/');
    await w.page.getByLabel('Name').fill('Ann');
    await w.page.getByLabel('Email').fill('ann@gmail.com');
    await w.page.getByRole('button', { name: 'Update' }).click();
    await waitPath(w.page, '/connect');
    await until(async () => (await w.page.getByTestId('sidebar-foot').textContent()).includes('Ann'), 'profile in memory');
  });
});
