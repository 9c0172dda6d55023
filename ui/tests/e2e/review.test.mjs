import assert from 'node:assert/strict';
import { after, describe, it } from 'node:test';
import { closeBrowser, deferred, reject, scrubbedEmail, setup, until, visible, waitPath } from './harness.mjs';

after(closeBrowser);

const READY = {
  profile: { name: 'Ann', email: 'ann@x.example' },
  connectedAccounts: [{ provider: 'gmail', email: 'ann@gmail.com', status: 'connected', emailCount: 3 }],
  buildComplete: true,
};
const cls = (label) => ({ label, confidence: 0.8, work_score: 0.8, personal_score: 0.2 });

async function openReview(t, emails, classifications, bridge = {}) {
  const w = await setup(t, {
    storage: READY,
    bridge: { get_deduped_emails: () => emails, get_email_classifications: () => classifications, ...bridge },
  });
  await w.goto('/review');
  return w;
}

const counts = async (page) => [
  await page.getByTestId('count-included').textContent(),
  await page.getByTestId('count-excluded').textContent(),
  await page.getByTestId('count-total').textContent(),
];
const subjects = (page) => page.locator('.review-subject').allTextContents();
const row = (page, subject) => page.getByTestId('review-row').filter({ has: page.getByText(subject, { exact: true }) });

describe('review', () => {
  it('pages, filters by tab and search, and selects by classification', async (t) => {
    const emails = Array.from({ length: 41 }, (_, i) =>
      scrubbedEmail(i, { subject_scrubbed: `Mail ${i}`, body_scrubbed: i === 40 ? 'please pay the invoice' : `body ${i}` }),
    );
    const w = await openReview(t, emails, emails.map((_, i) => cls(i % 2 === 0 ? 'work' : 'personal')));
    await visible(w.text('Page 1 of 3'));
    assert.deepEqual(await counts(w.page), ['21 work selected', '20 personal unchecked', '41 total emails']);
    assert.equal((await subjects(w.page)).length, 20);
    await w.page.getByRole('button', { name: 'Next' }).click();
    await w.page.getByRole('button', { name: 'Next' }).click();
    await visible(w.text('Page 3 of 3'));
    assert.deepEqual(await subjects(w.page), ['Mail 40']);
    assert.ok(await w.page.getByRole('button', { name: 'Next' }).isDisabled());
    // A tab change goes back to the first page.
    await w.page.getByRole('button', { name: 'Work', exact: true }).click();
    await visible(w.text('Page 1 of 2'));
    assert.equal((await subjects(w.page))[0], 'Mail 0');
    await w.page.getByRole('button', { name: 'Personal' }).click();
    await until(async () => (await subjects(w.page))[0] === 'Mail 1', 'personal tab');
    assert.equal(await w.page.locator('.pager').count(), 0);
    await w.page.getByRole('button', { name: 'All', exact: true }).click();
    await w.page.getByLabel('Search emails').fill('INVOICE');
    await until(async () => (await subjects(w.page)).join() === 'Mail 40', 'search result');
    assert.equal(await w.page.locator('.pager').count(), 0);
    await w.page.getByLabel('Search emails').fill('   ');
    await until(async () => (await subjects(w.page)).length === 20, 'blank search shows all');
    // A checked personal row is unchecked again by "Select All Work".
    await row(w.page, 'Mail 1').getByRole('checkbox').check();
    assert.deepEqual(await counts(w.page), ['22 work selected', '19 personal unchecked', '41 total emails']);
    await w.page.getByRole('button', { name: 'Select All Work' }).click();
    assert.deepEqual(await counts(w.page), ['21 work selected', '20 personal unchecked', '41 total emails']);
    await w.page.getByRole('button', { name: 'Select All', exact: true }).click();
    await visible(w.page.getByRole('button', { name: 'Submit 41 Emails for Processing' }));
    await w.page.getByRole('button', { name: 'Deselect All' }).click();
    assert.ok(await w.page.getByRole('button', { name: 'Submit 0 Emails for Processing' }).isDisabled());
  });

  it('a large review shows the rows, pairs and search results of the whole list', async (t) => {
    const emails = Array.from({ length: 2500 }, (_, i) =>
      scrubbedEmail(i, { subject_scrubbed: `Mail ${i}`, body_scrubbed: i % 100 === 7 ? `invoice ${i}` : `body ${i}` }),
    );
    const w = await openReview(t, emails, emails.map((_, i) => cls(i % 3 === 0 ? 'personal' : 'work')));
    await visible(w.text('Page 1 of 125'), 30000);
    assert.deepEqual(await counts(w.page), ['1666 work selected', '834 personal unchecked', '2500 total emails']);
    assert.deepEqual(await subjects(w.page), emails.slice(0, 20).map((e) => e.subject_scrubbed));
    const search = w.page.getByLabel('Search emails');
    await search.fill('INVOICE');
    await visible(w.text('Page 1 of 2'));
    assert.deepEqual(await subjects(w.page), Array.from({ length: 20 }, (_, i) => `Mail ${i * 100 + 7}`));
    // Rows from the end of the list keep their own classification and selection.
    for (const [n, pill, included] of [[2497, 'work', true], [2499, 'personal', false]]) {
      await search.fill(`mail ${n}`);
      await until(async () => (await subjects(w.page)).join() === `Mail ${n}`, `the row of mail ${n}`);
      assert.equal(await w.page.locator('.review-head .pill-blue, .review-head .pill-orange').textContent(), pill);
      assert.equal(await w.page.getByRole('checkbox').isChecked(), included);
    }
  });

  it('a click while the review loads is handled; shown again, the review loads whole', async (t) => {
    const emails = [scrubbedEmail(1), scrubbedEmail(2), scrubbedEmail(3)];
    const held = deferred();
    const w = await openReview(t, emails, [cls('work'), cls('personal'), cls('work')], { get_deduped_emails: () => held.promise });
    await visible(w.page.getByLabel('Loading'), 30000);
    await w.page.getByRole('link', { name: 'Profile' }).click();
    await waitPath(w.page, '/');
    await visible(w.page.getByRole('button', { name: 'Update' }));
    // The answer of the abandoned load arrives after the user left: it lands nowhere.
    held.resolve(emails);
    await w.page.getByRole('link', { name: /Review/ }).click();
    await visible(w.text('3 total emails'));
    assert.deepEqual(await counts(w.page), ['2 work selected', '1 personal unchecked', '3 total emails']);
    assert.equal(w.callsOf('get_deduped_emails').length, 2);
  });

  it('preselects nothing when classifications do not pair with the e-mails', async (t) => {
    const w = await openReview(t, [scrubbedEmail(1), scrubbedEmail(2), scrubbedEmail(3)], [cls('work'), cls('work')]);
    await visible(w.text('3 total emails'));
    assert.deepEqual(await counts(w.page), ['0 work selected', '3 personal unchecked', '3 total emails']);
    assert.deepEqual(await w.page.locator('.review-head .pill-blue, .review-head .pill-orange').allTextContents(), ['work', 'work', 'personal']);
  });

  it('shows rows and highlighted bodies as text, with tooltips of the first record', async (t) => {
    const emails = [
      scrubbedEmail(1, {
        subject_scrubbed: '<b>Hi</b> [PERSON]',
        body_scrubbed: '<img src=x onerror="window.__owned=1"> [PERSON] and [PERSON] at [ORG]',
        date: '2026-03-04T10:00:00Z',
        pii_replacements: [
          { original: 'Ann', replacement: '[PERSON]', category: 'NER_PERSON', start: 0, end: 3 },
          { original: 'Bob', replacement: '[PERSON]', category: 'NER_PERSON', start: 8, end: 11 },
          { original: 'gone', replacement: '', category: 'EMAIL', start: 0, end: 0 },
          { original: 'Acme', replacement: '[ORG]', category: 'NER_ORG', start: 15, end: 19 },
        ],
      }),
      scrubbedEmail(2, { subject_scrubbed: '', date: '' }),
      scrubbedEmail(3, { subject_scrubbed: 'Odd date', date: 'not a date' }),
    ];
    const w = await openReview(t, emails, [cls('work'), cls('personal'), cls('work')]);
    await visible(w.text('<b>Hi</b> [PERSON]'));
    const heads = await w.page.locator('.review-head').evaluateAll((h) => h.map((e) => e.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(heads, [
      'work <b>Hi</b> [PERSON] [EMAIL_1] 3/4/2026 4 PII',
      'personal (no subject) [EMAIL_2]',
      'work Odd date [EMAIL_3] Invalid Date',
    ]);
    await w.text('<b>Hi</b> [PERSON]').click();
    const body = w.page.getByTestId('highlighted-body');
    await visible(body);
    assert.equal(await body.textContent(), '<img src=x onerror="window.__owned=1"> [PERSON] and [PERSON] at [ORG]');
    assert.deepEqual(await body.locator('.pii-highlight').evaluateAll((s) => s.map((e) => e.title)), [
      'Category: NER_PERSON | Original: Ann',
      'Category: NER_PERSON | Original: Ann',
      'Category: NER_ORG | Original: Acme',
    ]);
    assert.equal(await w.page.locator('.pii-table tbody tr').count(), 4);
    assert.equal(await w.page.evaluate(() => window.__owned), undefined);
    // One row open at a time; a row without replacements has no table.
    await w.text('(no subject)').click();
    assert.equal(await w.page.getByTestId('highlighted-body').count(), 1);
    assert.equal(await w.text('PII Replacements').count(), 0);
  });

  it('submits exactly the included rows with their edits after the confirmation', async (t) => {
    const emails = [scrubbedEmail(1), scrubbedEmail(2), scrubbedEmail(3)];
    const w = await openReview(t, emails, [cls('work'), cls('personal'), cls('work')]);
    await visible(w.text('Subject 1'));
    await w.text('Subject 1').click();
    await w.page.getByLabel('Subject', { exact: true }).fill('Edited subject');
    await w.page.getByLabel('Body (editable)').fill('Edited body');
    await w.text('Subject 3').click();
    await w.page.getByLabel('Body (editable)').fill('Third body');
    await w.page.getByRole('button', { name: 'Submit 2 Emails for Processing' }).click();
    const dialog = w.page.getByRole('dialog', { name: 'Submit for Cloud Processing' });
    await visible(dialog);
    assert.ok((await dialog.textContent()).includes("Make sure you've reviewed the emails and are comfortable with the PII scrubbing."));
    await dialog.getByRole('button', { name: 'Go Back' }).click();
    assert.equal(await dialog.count(), 0);
    await w.page.getByRole('button', { name: 'Submit 2 Emails for Processing' }).click();
    await dialog.getByRole('button', { name: 'Submit' }).click();
    await waitPath(w.page, '/processing');
    const sent = w.callsOf('save_reviewed_emails')[0].args.emails;
    assert.deepEqual(sent, [
      { ...emails[0], subject_scrubbed: 'Edited subject', body_scrubbed: 'Edited body', included: true },
      { ...emails[2], body_scrubbed: 'Third body', included: true },
    ]);
  });

  it('works from the keyboard alone: rows open, edit, exclude and submit in row-by-row tab order', async (t) => {
    const emails = [scrubbedEmail(1), scrubbedEmail(2, { subject_scrubbed: '' }), scrubbedEmail(3)];
    const w = await openReview(t, emails, [cls('work'), cls('work'), cls('personal')]);
    await visible(w.text('Subject 1'));
    // [role or tag, accessible name, aria-expanded] of the focused element.
    const focused = () =>
      w.page.evaluate(() => {
        const e = document.activeElement;
        const name = e.getAttribute('aria-label') ?? (e.labels?.[0]?.textContent || e.querySelector('.review-subject')?.textContent || e.textContent);
        return [e.type === 'checkbox' ? 'checkbox' : e.tagName.toLowerCase(), name.trim(), e.getAttribute('aria-expanded')];
      });
    const tab = async (key = 'Tab') => {
      await w.page.keyboard.press(key);
      return focused();
    };
    for (let i = 0; i < 40 && (await focused())[1] !== 'Include Subject 1'; i++) await w.page.keyboard.press('Tab');

    const order = [await focused()];
    for (let i = 0; i < 6; i++) order.push(await tab());
    assert.deepEqual(order, [
      ['checkbox', 'Include Subject 1', null],
      ['button', 'Subject 1', 'false'],
      ['checkbox', 'Include (no subject)', null],
      ['button', '(no subject)', 'false'],
      ['checkbox', 'Include Subject 3', null],
      ['button', 'Subject 3', 'false'],
      ['button', 'Submit 2 Emails for Processing', null],
    ]);

    // Back to the first row: open it, edit both fields, then the next row's checkbox follows.
    for (let i = 0; i < 5; i++) await w.page.keyboard.press('Shift+Tab');
    assert.deepEqual(await focused(), ['button', 'Subject 1', 'false']);
    await w.page.keyboard.press('Enter');
    assert.deepEqual(await focused(), ['button', 'Subject 1', 'true']);
    assert.deepEqual(await tab(), ['input', 'Subject', null]);
    await w.page.keyboard.press('ControlOrMeta+a');
    await w.page.keyboard.type('Typed subject');
    assert.deepEqual(await tab(), ['textarea', 'Body (editable)', null]);
    await w.page.keyboard.press('End');
    await w.page.keyboard.type(' and more');
    assert.deepEqual(await tab(), ['checkbox', 'Include (no subject)', null]);
    await w.page.keyboard.press('Space');
    assert.deepEqual(await counts(w.page), ['1 work selected', '2 personal unchecked', '3 total emails']);
    // The open row, named by its edited subject now, closes from its own button.
    await w.page.keyboard.press('Shift+Tab');
    await w.page.keyboard.press('Shift+Tab');
    await w.page.keyboard.press('Shift+Tab');
    assert.deepEqual(await focused(), ['button', 'Typed subject', 'true']);
    await w.page.keyboard.press('Space');
    assert.deepEqual(await focused(), ['button', 'Typed subject', 'false']);
    assert.equal(await w.page.getByLabel('Body (editable)').count(), 0);

    // Submit: the dialog takes the focus on "Go Back"; Escape closes it and gives the focus back.
    for (let i = 0; i < 5; i++) await w.page.keyboard.press('Tab');
    assert.deepEqual(await focused(), ['button', 'Submit 1 Emails for Processing', null]);
    await w.page.keyboard.press('Enter');
    assert.deepEqual(await focused(), ['button', 'Go Back', null]);
    await w.page.keyboard.press('Escape');
    assert.equal(await w.page.getByRole('dialog').count(), 0);
    assert.deepEqual(await focused(), ['button', 'Submit 1 Emails for Processing', null]);
    await w.page.keyboard.press('Enter');
    assert.deepEqual(await tab(), ['button', 'Submit', null]);
    await w.page.keyboard.press('Enter');
    await waitPath(w.page, '/processing');
    assert.deepEqual(w.callsOf('save_reviewed_emails')[0].args.emails, [
      { ...emails[0], subject_scrubbed: 'Typed subject', body_scrubbed: 'Body 1 and more', included: true },
    ]);
  });

  it('a failed load shows only the error', async (t) => {
    const w = await openReview(t, [], [], { get_deduped_emails: () => reject('Dedup error: No deduplicated emails available. Run deduplication first.') });
    await visible(w.text('Failed to load emails'));
    assert.equal(await w.page.getByLabel('Search emails').count(), 0);
  });

  it('a failed save keeps the list, selection and edits; one confirmation sends one save', async (t) => {
    let attempt = 0;
    const second = deferred();
    const w = await openReview(t, [scrubbedEmail(1), scrubbedEmail(2)], [cls('work'), cls('work')], {
      save_reviewed_emails: () => (++attempt === 1 ? reject('Serialization error: bad') : second.promise),
    });
    await visible(w.text('Subject 1'));
    await w.text('Subject 1').click();
    await w.page.getByLabel('Subject', { exact: true }).fill('Kept edit');
    await row(w.page, 'Subject 2').getByRole('checkbox').uncheck();
    await w.page.getByRole('button', { name: 'Submit 1 Emails for Processing' }).click();
    await w.page.getByRole('dialog').getByRole('button', { name: 'Submit' }).click();
    await visible(w.text('Failed to save reviewed emails'));
    assert.equal(await w.page.getByLabel('Subject', { exact: true }).inputValue(), 'Kept edit');
    assert.deepEqual(await counts(w.page), ['1 work selected', '1 personal unchecked', '2 total emails']);
    await w.page.getByRole('button', { name: 'Submit 1 Emails for Processing' }).click();
    await w.page.getByRole('dialog').getByRole('button', { name: 'Submit' }).click();
    await until(() => attempt === 2, 'second save');
    assert.ok(await w.page.getByRole('button', { name: 'Submit 1 Emails for Processing' }).isDisabled());
    second.resolve(1);
    await waitPath(w.page, '/processing');
    assert.equal(w.callsOf('save_reviewed_emails').length, 2);
    assert.equal(w.callsOf('save_reviewed_emails')[1].args.emails[0].subject_scrubbed, 'Kept edit');
  });
});
