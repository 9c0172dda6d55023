import assert from 'node:assert/strict';
import { after, describe, it } from 'node:test';
import { closeBrowser, deferred, PROFILE, rawEmail, reject, setup, until, visible, waitPath } from './harness.mjs';

after(closeBrowser);

const accountsOf = (page) =>
  page.getByTestId('account').evaluateAll((rows) =>
    rows.map((r) => [r.querySelector('[data-testid=account-email]').textContent, r.querySelector('[data-testid=account-detail]').textContent, r.querySelector('[data-testid=account-status]').textContent]),
  );

describe('profile', () => {
  it('needs a name and an e-mail; stores trimmed values, the rate only when positive, and uploads it once', async (t) => {
    const w = await setup(t);
    await w.goto('/');
    const update = w.page.getByRole('button', { name: 'Update' });
    await visible(update);
    await w.page.getByLabel('Name').fill('   ');
    await w.page.getByLabel('Email').fill('ann@corp.example');
    assert.ok(await update.isDisabled());
    await w.page.getByLabel('Name').fill('  Ann Example ');
    await w.page.getByLabel('Role').fill(' Engineer ');
    await w.page.getByLabel('Currency').selectOption('EUR');
    await w.page.getByLabel('Rate per query').fill('2.50');
    await update.click();
    await waitPath(w.page, '/connect');
    assert.deepEqual((await w.storage()).profile, {
      name: 'Ann Example',
      email: 'ann@corp.example',
      role: 'Engineer',
      ratePerQuery: 2.5,
      currency: 'EUR',
    });
    await until(() => w.backend.requests('PUT', '/api/v1/profile').length === 1, 'profile upload');
    const put = w.backend.requests('PUT', '/api/v1/profile')[0];
    assert.deepEqual(JSON.parse(put.body), { email: 'ann@corp.example', name: 'Ann Example', role: 'Engineer', rate_per_query: 2.5, currency: 'EUR' });
    assert.equal(put.headers['x-api-key'], w.apiKey);
    assert.equal(put.headers.origin, w.origin);
  });

  it('a rate of 0 stores no rate or currency; an invalid e-mail stops the submit; a failing upload changes nothing', async (t) => {
    const w = await setup(t);
    w.backend.override('PUT', '/api/v1/profile', () => ({ status: 500, body: 'down' }));
    await w.goto('/');
    await w.page.getByLabel('Name').fill('Ann');
    await w.page.getByLabel('Email').fill('not-an-address');
    await w.page.getByLabel('Rate per query').fill('0');
    await w.page.getByRole('button', { name: 'Update' }).click();
    assert.equal(new URL(w.page.url()).pathname, '/');
    await w.page.getByLabel('Email').fill('ann@gmail.com');
    await w.page.getByLabel('Email').press('Enter');
    await waitPath(w.page, '/connect');
    assert.deepEqual((await w.storage()).profile, { name: 'Ann', email: 'ann@gmail.com' });
    await until(() => w.backend.requests('PUT').length === 1, 'profile upload');
    assert.equal(await w.page.locator('[role=alert]').count(), 0);
  });
});

describe('connect', () => {
  const seeded = { profile: PROFILE };

  it('asks where an unknown domain is hosted, hides the question on typing, connects with the chosen provider', async (t) => {
    const w = await setup(t, { storage: seeded, bridge: { connect_imap_oauth: () => [rawEmail(1), rawEmail(2)] } });
    await w.goto('/connect');
    const input = w.page.getByLabel('Email address');
    await input.fill('ann@corp.example');
    await w.page.getByRole('button', { name: 'Connect' }).click();
    await visible(w.text('Where is ann@corp.example hosted?'));
    await input.fill('ann@corp.exampl');
    assert.equal(await w.text('Where is ann@corp.example hosted?').count(), 0);
    await input.fill('ann@corp.example');
    await w.page.getByRole('button', { name: 'Connect' }).click();
    await w.page.getByRole('button', { name: 'Outlook / Microsoft 365' }).click();
    await visible(w.page.getByRole('button', { name: 'Build Pellucor (2 emails)' }));
    assert.deepEqual(w.callsOf('connect_imap_oauth').map((c) => c.args), [{ provider: 'outlook', username: 'ann@corp.example' }]);
    assert.deepEqual(await accountsOf(w.page), [['ann@corp.example', 'Outlook -- 2 emails', 'connected']]);
    assert.equal(await input.inputValue(), '');
  });

  it('an address the browser would call invalid is still asked about, from Enter and from the button', async (t) => {
    const w = await setup(t, { storage: seeded, bridge: { connect_imap_oauth: () => [rawEmail(1)] } });
    await w.goto('/connect');
    const input = w.page.getByLabel('Email address');
    const connectButton = w.page.getByRole('button', { name: 'Connect', exact: true });
    for (const [typed, shown, how] of [
      ['ann', 'ann', 'Enter'],
      ['ann', 'ann', 'button'],
      ['  ann  ', 'ann', 'Enter'],
      ['josé@corp.example', 'josé@corp.example', 'Enter'],
      ['josé@corp.example', 'josé@corp.example', 'button'],
      ['ann@', 'ann@', 'button'],
    ]) {
      await input.fill(typed);
      if (how === 'Enter') await input.press('Enter');
      else await connectButton.click();
      await visible(w.text(`Where is ${shown} hosted?`)).catch(() => assert.fail(`no question for "${typed}" by ${how}`));
      // Each case is one the browser's own check rejects, which used to block the submit.
      assert.equal(await input.evaluate((el) => el.validity.valid), false, typed);
    }
    assert.deepEqual(w.callsOf('connect_imap_oauth'), []);
    await w.page.getByRole('button', { name: 'Gmail / Google Workspace' }).click();
    await visible(w.page.getByRole('button', { name: 'Build Pellucor (1 emails)' }));
    assert.deepEqual(w.callsOf('connect_imap_oauth').map((c) => c.args), [{ provider: 'gmail', username: 'ann@' }]);
  });

  it('detects the provider case-insensitively; a session user in other case signs in again', async (t) => {
    const w = await setup(t, {
      storage: seeded,
      bridge: {
        check_oauth_session: ({ provider }) => ({ signed_in: provider === 'gmail', username: provider === 'gmail' ? 'ann@gmail.com' : null }),
        fetch_oauth_emails: () => [rawEmail(1)],
        connect_imap_oauth: () => [rawEmail(1), rawEmail(2)],
      },
    });
    await w.goto('/connect');
    await until(() => w.callsOf('fetch_oauth_emails').length === 1, 'start-up fetch');
    await visible(w.page.getByRole('button', { name: 'Build Pellucor (1 emails)' }));
    await w.page.getByLabel('Email address').fill('Ann@GMAIL.com');
    await w.page.getByRole('button', { name: 'Connect' }).click();
    await visible(w.page.getByRole('button', { name: 'Build Pellucor (2 emails)' }));
    assert.deepEqual(w.callsOf('connect_imap_oauth').map((c) => c.args), [{ provider: 'gmail', username: 'Ann@GMAIL.com' }]);
    // The same address again uses the stored session and moves the entry last.
    await w.page.getByLabel('Email address').fill('ann@gmail.com');
    await w.page.getByRole('button', { name: 'Connect' }).click();
    await until(() => w.callsOf('fetch_oauth_emails').length === 2, 'second fetch');
    await until(async () => (await accountsOf(w.page)).length === 2 && (await accountsOf(w.page))[1][0] === 'ann@gmail.com', 'reordered');
    assert.deepEqual(await accountsOf(w.page), [
      ['Ann@GMAIL.com', 'Gmail -- 2 emails', 'connected'],
      ['ann@gmail.com', 'Gmail -- 1 emails', 'connected'],
    ]);
    assert.ok(await w.page.getByRole('button', { name: 'Build Pellucor (2 emails)' }).isEnabled());
  });

  it('start-up check: fetch for signed-in providers, a failed fetch is marked error, e-mails without id kept', async (t) => {
    // The first answer waits until the test has seen the check line, which would otherwise be
    // gone before a slow browser draws a frame of it.
    const seen = deferred();
    const w = await setup(t, {
      storage: seeded,
      bridge: {
        check_oauth_session: async ({ provider }) => {
          await seen.promise;
          return provider === 'gmail' ? { signed_in: true, username: 'ann@gmail.com' } : { signed_in: true, username: 'ann@live.com' };
        },
        fetch_oauth_emails: ({ provider }) =>
          provider === 'gmail' ? [rawEmail(1, { message_id: '' }), rawEmail(2, { message_id: '' })] : reject('OAuth error: No stored refresh token'),
      },
    });
    await w.goto('/connect');
    await visible(w.text('Checking existing sessions...'));
    seen.resolve();
    await until(async () => (await accountsOf(w.page)).length === 2, 'two accounts');
    assert.deepEqual(await accountsOf(w.page), [
      ['ann@gmail.com', 'Gmail -- 2 emails', 'connected'],
      ['ann@live.com', 'Outlook', 'error'],
    ]);
    assert.deepEqual(w.callsOf('fetch_oauth_emails').map((c) => c.args), [{ provider: 'gmail' }, { provider: 'outlook' }]);
    await visible(w.page.getByRole('button', { name: 'Build Pellucor (2 emails)' }));
    await until(async () => (await w.text('Checking existing sessions...').count()) === 0, 'check line removed');
    // Within this run, coming back does not fetch again for the listed account with a count.
    await w.page.getByRole('link', { name: 'Profile' }).click();
    await w.page.getByRole('link', { name: /Connect/ }).click();
    await until(() => w.callsOf('check_oauth_session').length === 4, 'second check');
    await until(async () => (await w.text('Checking existing sessions...').count()) === 0, 'check done');
    assert.deepEqual(w.callsOf('fetch_oauth_emails').map((c) => c.args.provider), ['gmail', 'outlook', 'outlook']);
  });

  it('a failing session check for gmail skips outlook, silently', async (t) => {
    const w = await setup(t, { storage: seeded, bridge: { check_oauth_session: () => reject('OAuth error: store locked') } });
    await w.goto('/connect');
    await until(async () => (await w.text('Checking existing sessions...').count()) === 0 && w.calls.length > 1, 'check done');
    assert.deepEqual(w.callsOf('check_oauth_session').map((c) => c.args.provider), ['gmail']);
    assert.equal(await w.page.locator('[role=alert]').count(), 0);
  });

  it('a desktop failure shows "Failed to connect account"; the bridge missing shows its own message', async (t) => {
    const w = await setup(t, { storage: seeded, bridge: { connect_imap_oauth: () => reject('OAuth error: OAuth client id not configured for gmail') } });
    await w.goto('/connect');
    await w.page.getByLabel('Email address').fill('ann@gmail.com');
    await w.page.getByRole('button', { name: 'Connect' }).click();
    await visible(w.text('Failed to connect account'));
    assert.ok(await w.page.getByRole('button', { name: 'Connect' }).isEnabled());
    await w.page.evaluate(() => delete window.__PELLUCOR_IPC__);
    await w.page.getByRole('button', { name: 'Connect' }).click();
    await visible(w.text('Desktop bridge unavailable'));
  });

  it('shows progress while connecting and lands the result after the user left', async (t) => {
    const pending = deferred();
    const w = await setup(t, { storage: seeded, bridge: { connect_imap_oauth: () => pending.promise } });
    await w.goto('/connect');
    await w.page.getByLabel('Email address').fill('ann@gmail.com');
    await w.page.getByRole('button', { name: 'Connect' }).click();
    await visible(w.page.getByRole('button', { name: 'Connecting...' }));
    assert.ok(await w.page.getByLabel('Email address').isDisabled());
    await w.page.getByRole('link', { name: 'Profile' }).click();
    pending.resolve([rawEmail(1), rawEmail(2), rawEmail(3)]);
    await until(async () => (await w.storage()).connectedAccounts.length === 1, 'account stored');
    assert.deepEqual((await w.storage()).connectedAccounts, [{ provider: 'gmail', email: 'ann@gmail.com', status: 'connected', emailCount: 3 }]);
    await w.page.getByRole('link', { name: /Connect/ }).click();
    await visible(w.page.getByRole('button', { name: 'Build Pellucor (3 emails)' }));
  });

  it('a start-up fetch that lands after a manual connect keeps both', async (t) => {
    const startup = deferred();
    const w = await setup(t, {
      storage: seeded,
      bridge: {
        check_oauth_session: ({ provider }) => (provider === 'gmail' ? { signed_in: true, username: 'ann@gmail.com' } : { signed_in: false, username: null }),
        fetch_oauth_emails: () => startup.promise,
        connect_imap_oauth: () => [rawEmail(10)],
      },
    });
    await w.goto('/connect');
    await until(() => w.callsOf('fetch_oauth_emails').length === 1, 'start-up fetch');
    await w.page.getByLabel('Email address').fill('ann@live.com');
    await w.page.getByRole('button', { name: 'Connect' }).click();
    await visible(w.page.getByRole('button', { name: 'Build Pellucor (1 emails)' }));
    startup.resolve([rawEmail(1), rawEmail(2)]);
    await visible(w.page.getByRole('button', { name: 'Build Pellucor (3 emails)' }));
    assert.deepEqual((await accountsOf(w.page)).map((a) => a[0]), ['ann@live.com', 'ann@gmail.com']);
  });

  it('removing an account signs out only when it is the session user; e-mails stay but Build is disabled', async (t) => {
    const w = await setup(t, {
      storage: {
        profile: PROFILE,
        connectedAccounts: [
          { provider: 'gmail', email: 'a@gmail.com', status: 'connected', emailCount: 1 },
          { provider: 'gmail', email: 'b@gmail.com', status: 'connected', emailCount: 1 },
        ],
      },
      bridge: {
        check_oauth_session: ({ provider }) => ({ signed_in: provider === 'gmail', username: provider === 'gmail' ? 'b@gmail.com' : null }),
        fetch_oauth_emails: () => [rawEmail(1)],
        sign_out_oauth: () => reject('OAuth error: whatever'),
      },
    });
    await w.goto('/connect');
    await visible(w.page.getByRole('button', { name: 'Build Pellucor (1 emails)' }));
    await w.page.getByRole('button', { name: 'Remove a@gmail.com' }).click();
    await until(async () => (await accountsOf(w.page)).length === 1, 'a removed');
    assert.equal(w.callsOf('sign_out_oauth').length, 0);
    await w.page.getByRole('button', { name: 'Remove b@gmail.com' }).click();
    await until(async () => (await w.page.getByTestId('account').count()) === 0, 'b removed');
    assert.deepEqual(w.callsOf('sign_out_oauth').map((c) => c.args), [{ provider: 'gmail' }]);
    assert.ok(await w.page.getByRole('button', { name: 'Build Pellucor (1 emails)' }).isDisabled());
  });
});
