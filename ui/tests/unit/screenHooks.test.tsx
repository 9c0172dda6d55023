// @vitest-environment jsdom
import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { resetBackendSettings } from '../../src/backend/settings';
import type { ListedPellucor } from '../../src/backend/types';
import type { ScrubbedEmail } from '../../src/desktop/types';
import { usePellucorListing } from '../../src/screens/done/usePellucorListing';
import { pairRows, visibleRows } from '../../src/screens/review/reviewModel';
import { LOAD_FAILED, useReviewRows } from '../../src/screens/review/useReviewRows';

type Handler = (args: Record<string, unknown>) => Promise<unknown>;

function fakeBridge(handlers: Record<string, Handler>) {
  const calls: [string, Record<string, unknown>][] = [];
  window.__PELLUCOR_IPC__ = {
    invoke: (name, args = {}) => {
      calls.push([name, args]);
      const handler = handlers[name];
      return handler ? handler(args) : Promise.reject(`unexpected ${name}`);
    },
  };
  return calls;
}

afterEach(() => {
  delete window.__PELLUCOR_IPC__;
  resetBackendSettings();
});

const email = (i: number): ScrubbedEmail => ({
  id: `s${i}`,
  original_id: `r${i}`,
  from_scrubbed: `[EMAIL_${i}]`,
  to_scrubbed: [],
  cc_scrubbed: [],
  subject_scrubbed: `subject ${i}`,
  date: '',
  body_scrubbed: i === 7 ? 'the budget meeting' : 'hello',
  pii_replacements: [],
  included: false,
});

const label = (i: number) => ({ label: i % 2 === 0 ? 'work' : 'personal', confidence: 0.5, work_score: null, personal_score: null });

describe('the review rows', () => {
  it.each<[string, boolean, Handler, string]>([
    ['without a complete build, nothing is asked', false, async () => [], LOAD_FAILED],
    ['an Error rejection shows its text', true, async () => Promise.reject(new Error('No emails deduplicated')), 'No emails deduplicated'],
    ['any other rejection shows the fixed text', true, async () => Promise.reject('bridge text'), LOAD_FAILED],
  ])('%s', async (_label, buildComplete, deduped, shown) => {
    const calls = fakeBridge({ get_deduped_emails: deduped, get_email_classifications: async () => [] });
    const { result } = renderHook(() => useReviewRows(buildComplete));
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.loadError).toBe(shown);
    expect(result.current.rows).toEqual([]);
    expect(calls.length).toBe(buildComplete ? 2 : 0);
  });

  it('pairs, pages, filters and selects, and a new search or tab starts at the first page', async () => {
    const emails = Array.from({ length: 25 }, (_, i) => email(i));
    fakeBridge({
      get_deduped_emails: async () => emails,
      get_email_classifications: async () => emails.map((_, i) => label(i)),
    });
    const { result } = renderHook(() => useReviewRows(true));
    await waitFor(() => expect(result.current.loading).toBe(false));
    const ids = () => result.current.shown.map((r) => r.id);
    expect(result.current.loadError).toBeNull();
    expect(result.current.count).toEqual({ included: 13, excluded: 12, total: 25 });
    expect([result.current.pages, ids().length]).toEqual([2, 20]);

    act(() => result.current.setPage(1));
    expect(ids()).toEqual(['s20', 's21', 's22', 's23', 's24']);
    act(() => result.current.setTab('personal'));
    await waitFor(() => expect(result.current.pages).toBe(1));
    expect(result.current.page).toBe(0);
    expect(ids()).toEqual(emails.filter((_, i) => i % 2 === 1).map((e) => e.id));

    act(() => result.current.setPage(1));
    act(() => result.current.setSearch('BUDGET'));
    await waitFor(() => expect(ids()).toEqual(['s7']));
    expect(result.current.page).toBe(0);

    act(() => result.current.toggleIncluded('s7'));
    act(() => result.current.edit('s7', { subject_scrubbed: 'changed' }));
    expect(result.current.rows.find((r) => r.id === 's7')).toMatchObject({ included: true, subject_scrubbed: 'changed' });
    expect(result.current.count.included).toBe(14);
    act(() => result.current.selectWork());
    expect(result.current.count.included).toBe(13);
    act(() => result.current.selectAll(false));
    expect(result.current.count).toEqual({ included: 0, excluded: 25, total: 25 });
  });
});

describe('the review rows of a large build', () => {
  const emails = Array.from({ length: 2500 }, (_, i) => ({ ...email(i), body_scrubbed: i % 9 === 0 ? `budget ${i}` : 'hello' }));
  const labels = emails.map((_, i) => label(i));

  it('are the paired rows, searched as a whole', async () => {
    fakeBridge({ get_deduped_emails: async () => emails, get_email_classifications: async () => labels });
    const { result } = renderHook(() => useReviewRows(true));
    await waitFor(() => expect(result.current.loading).toBe(false));
    const paired = pairRows(emails, labels);
    expect(result.current.rows).toEqual(paired);
    expect(result.current.count).toEqual({ included: 1250, excluded: 1250, total: 2500 });
    act(() => result.current.setSearch('BUDGET 24'));
    const found = visibleRows(paired, 'all', 'budget 24');
    await waitFor(() => expect(result.current.shown.map((r) => r.id)).toEqual(found.slice(0, 20).map((r) => r.id)));
    expect(result.current.pages).toBe(Math.ceil(found.length / 20));
  });

  it('are paired in several tasks, and leaving meanwhile stops the pairing', async () => {
    vi.useFakeTimers();
    try {
      fakeBridge({ get_deduped_emails: async () => emails, get_email_classifications: async () => labels });
      const { result, unmount } = renderHook(() => useReviewRows(true));
      // The replies arrive in microtasks; then the first slice waits for its task.
      for (let i = 0; i < 100 && vi.getTimerCount() === 0; i++) await act(async () => {});
      expect(vi.getTimerCount()).toBe(1);
      await act(async () => {
        vi.advanceTimersToNextTimer();
      });
      expect(result.current.loading).toBe(true);
      expect(vi.getTimerCount()).toBe(1);
      unmount();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});

const API = 'http://127.0.0.1:9/api/v1';
const listed = (id: string, version = '1'): ListedPellucor => ({ pellucor_id: id, version });

// A backend answering the listing, the archive and the delete; every request is logged.
function fakeBackend(routes: Record<string, { status?: number; body: string | Uint8Array }>) {
  const log: string[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const key = `${init.method ?? 'GET'} ${String(url).replace(API, '')}`;
    log.push(key);
    const route = routes[key];
    if (!route) return new Response('no route', { status: 404 });
    const status = route.status ?? 200;
    return new Response(status === 204 ? null : (route.body as BodyInit), { status });
  });
  return log;
}

const list = (...ids: string[]) => JSON.stringify({ pellucors: ids.map((id) => listed(id)) });

describe('the done screen listing', () => {
  it.each<[string, { status?: number; body: string }, string | undefined, string | null]>([
    ['the stored result among the listed', { body: list('a', 'b') }, 'b', 'b'],
    ['the first listed when the stored one is not', { body: list('a', 'b') }, 'z', 'a'],
    ['the first listed without a stored result', { body: list('a', 'b') }, undefined, 'a'],
    ['none for an empty list', { body: list() }, 'a', null],
    ['none for a reply without a list', { body: '{"pellucors":{}}' }, 'a', null],
    ['none when the listing fails', { status: 500, body: 'down' }, 'a', null],
  ])('shows %s', async (_label, reply, exportId, shown) => {
    resetBackendSettings({ mode: 'pod', apiUrl: API });
    const log = fakeBackend({ 'GET /pellucors': reply });
    const stored = exportId === undefined ? null : { exportId };
    const { result } = renderHook(() => usePellucorListing(stored, () => {}));
    expect(result.current.loading).toBe(true);
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.listed?.pellucor_id ?? null).toBe(shown);
    expect(log).toEqual(['GET /pellucors']);
  });

  it.each<[string, string | null, { status?: number; body: Uint8Array } | undefined, string | null, string[], string | null]>([
    // name, dialog answer, archive reply (undefined: the stored archive is the shown one's), written, requests, error
    ['the stored archive when it is the shown one', '/home/u/a.zip', undefined, 'AQID', [], null],
    ['the fetched archive for another profile', '/home/u/b.zip', { body: new Uint8Array([9, 8]) }, 'CQg=', ['GET /export/b/download'], null],
    ['nothing when the dialog is cancelled', null, { body: new Uint8Array([9]) }, null, ['GET /export/b/download'], null],
    ['the status when the archive cannot be fetched', '/home/u/b.zip', { status: 404, body: new Uint8Array() }, null, ['GET /export/b/download'], 'Download failed: Failed to fetch pellucor: 404'],
  ])('downloads %s', async (_label, answer, archive, written, requests, error) => {
    resetBackendSettings({ mode: 'pod', apiUrl: API });
    const shownId = archive === undefined ? 'a' : 'b';
    const log = fakeBackend({
      'GET /pellucors': { body: list(shownId) },
      ...(archive ? { [`GET /export/${shownId}/download`]: archive } : {}),
    });
    const calls = fakeBridge({ 'dialog.save': async () => answer, 'fs.write_file': async () => null });
    const stored = { exportId: 'a', pellucorZipB64: 'AQID' };
    const { result } = renderHook(() => usePellucorListing(stored, () => {}));
    await waitFor(() => expect(result.current.listed).not.toBeNull());
    await act(() => result.current.download(result.current.listed!));
    expect(log.slice(1)).toEqual(requests);
    const writes = calls.filter(([name]) => name === 'fs.write_file');
    expect(writes).toEqual(written === null ? [] : [['fs.write_file', { path: answer, data: written }]]);
    if (archive?.status === undefined) {
      expect(calls[0]).toEqual([
        'dialog.save',
        { defaultPath: 'knowledge-pellucor-v1.zip', filters: [{ name: 'ZIP Archive', extensions: ['zip'] }], title: 'Save Knowledge Pellucor' },
      ]);
    }
    expect(result.current.error).toBe(error);
    expect(result.current.downloading).toBe(false);
  });

  it.each<[string, string, number, boolean, boolean, string | null]>([
    // name, shown id, delete status, deleted, stored result forgotten, error
    ['the stored result forgets it', 'a', 204, true, true, null],
    ['another profile keeps the stored result', 'b', 204, true, false, null],
    ['a failed delete keeps the listing', 'a', 500, false, false, 'Delete failed: API error: 500 nope'],
  ])('deleting %s', async (_label, shownId, status, deleted, forgotten, error) => {
    resetBackendSettings({ mode: 'pod', apiUrl: API });
    const log = fakeBackend({
      'GET /pellucors': { body: list(shownId) },
      [`DELETE /pellucor/${shownId}`]: { status, body: status === 204 ? '' : 'nope' },
    });
    const clear = vi.fn();
    const { result } = renderHook(() => usePellucorListing({ exportId: 'a' }, clear));
    await waitFor(() => expect(result.current.listed).not.toBeNull());
    let answer: boolean | undefined;
    await act(async () => {
      answer = await result.current.remove(result.current.listed!);
    });
    expect(log).toEqual(['GET /pellucors', `DELETE /pellucor/${shownId}`]);
    expect(answer).toBe(deleted);
    expect(clear).toHaveBeenCalledTimes(forgotten ? 1 : 0);
    expect(result.current.listed === null).toBe(deleted);
    expect(result.current.error).toBe(error);
    expect(result.current.deleting).toBe(false);
  });
});
