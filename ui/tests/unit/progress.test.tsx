// @vitest-environment jsdom
import { act, render, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { RawEmail } from '../../src/desktop/types';
import { AppProgressProvider, useAppProgress } from '../../src/progress/AppProgressProvider';
import { mergeEmails, progressReducer } from '../../src/progress/reducer';
import { parseProgress, serializeProgress, STORAGE_KEY } from '../../src/progress/storage';
import { DEFAULT_PROGRESS } from '../../src/progress/types';
import { buildProfile } from '../../src/screens/profile/profileForm';

const mail = (id: string, message_id: string): RawEmail => ({
  id,
  from: 'a@x',
  to: [],
  cc: [],
  subject: id,
  date: '',
  body: '',
  message_id,
});

afterEach(() => localStorage.clear());

describe('reading saved progress', () => {
  it.each([
    ['absent', null],
    ['not JSON', '{'],
    ['a string', '"x"'],
    ['an array', '[]'],
    ['null accounts', '{"connectedAccounts":null}'],
    ['a string profile', '{"profile":"x","buildComplete":"yes","projectId":5}'],
  ])('%s gives the defaults', (_label, text) => {
    expect(parseProgress(text)).toEqual(DEFAULT_PROGRESS);
  });

  it('keeps well-formed keys and drops malformed parts', () => {
    const state = parseProgress(
      JSON.stringify({
        profile: { name: 'Ann', email: 'ann@x', role: 7, ratePerQuery: 2.5, currency: 'EUR' },
        connectedAccounts: [
          { provider: 'gmail', email: 'a@gmail.com', status: 'connected', emailCount: 3 },
          { provider: 'yahoo', email: 'b@y', status: 'connected', emailCount: 1 },
          null,
          { provider: 'outlook', email: 'c@live.com', status: 'error', emailCount: 0 },
        ],
        accumulatedEmails: [mail('1', 'm')],
        projectId: 'p1',
        buildComplete: true,
        pellucorResult: { exportId: 'e', pellucorZipB64: 'AAAA', version: '3' },
      }),
    );
    expect(state).toEqual({
      profile: { name: 'Ann', email: 'ann@x', ratePerQuery: 2.5, currency: 'EUR' },
      connectedAccounts: [
        { provider: 'gmail', email: 'a@gmail.com', status: 'connected', emailCount: 3 },
        { provider: 'outlook', email: 'c@live.com', status: 'error', emailCount: 0 },
      ],
      accumulatedEmails: [],
      projectId: 'p1',
      buildComplete: true,
      pellucorResult: { exportId: 'e', version: '3' },
    });
  });

  it('a result without a string exportId is dropped', () => {
    expect(parseProgress('{"pellucorResult":{"exportId":3}}').pellucorResult).toBeNull();
  });
});

describe('writing saved progress', () => {
  it('writes the five keys in order, without e-mails or the archive', () => {
    const text = serializeProgress({
      ...DEFAULT_PROGRESS,
      accumulatedEmails: [mail('1', 'm')],
      pellucorResult: { exportId: 'e', pellucorZipB64: 'AAAA', numVectors: 4 },
    });
    expect(text).toBe(
      '{"profile":null,"connectedAccounts":[],"projectId":null,"buildComplete":false,"pellucorResult":{"exportId":"e","numVectors":4}}',
    );
  });

  it('the provider writes the loaded state back at once and keeps working when storage fails', () => {
    localStorage.setItem(STORAGE_KEY, '{"pellucorResult":{"exportId":"e","pellucorZipB64":"AAAA"}}');
    const { result } = renderHook(() => useAppProgress(), { wrapper: AppProgressProvider });
    expect(localStorage.getItem(STORAGE_KEY)).not.toContain('pellucorZipB64');
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    act(() => result.current.setProfile({ name: 'Ann', email: 'ann@x' }));
    expect(setItem).toHaveBeenCalled();
    expect(result.current.profile).toEqual({ name: 'Ann', email: 'ann@x' });
  });

  it('a restart writes back exactly the text the page saved, optional profile keys included', () => {
    const profile = buildProfile({
      name: 'Ann',
      email: 'ann@x',
      role: 'Engineer',
      industry: 'Tech',
      description: 'Builds things',
      rate: '2.5',
      currency: 'EUR',
    });
    const saved = serializeProgress({
      ...DEFAULT_PROGRESS,
      profile,
      connectedAccounts: [{ provider: 'gmail', email: 'a@gmail.com', status: 'connected', emailCount: 2 }],
      projectId: 'p1',
      buildComplete: true,
      pellucorResult: { exportId: 'e', numVectors: 4, dimension: 384, version: '2', downloadUrl: 'https://x/e.zip' },
    });
    localStorage.setItem(STORAGE_KEY, saved);
    renderHook(() => useAppProgress(), { wrapper: AppProgressProvider });
    expect(localStorage.getItem(STORAGE_KEY)).toBe(saved);
  });

  it('reset restores the defaults and removes the entry', () => {
    const { result } = renderHook(() => useAppProgress(), { wrapper: AppProgressProvider });
    act(() => result.current.setBuildComplete(true));
    expect(localStorage.getItem(STORAGE_KEY)).toContain('"buildComplete":true');
    act(() => result.current.reset());
    expect(result.current.buildComplete).toBe(false);
    expect(localStorage.getItem(STORAGE_KEY)).toBeNull();
  });
});

describe('operations', () => {
  it('adding e-mails skips known message ids but never empty ones', () => {
    const first = mergeEmails([], [mail('a', ''), mail('b', 'm1')]);
    const second = mergeEmails(first, [mail('c', ''), mail('d', 'm1')]);
    expect(second.map((e) => e.id)).toEqual(['a', 'b', 'c']);
    expect(mergeEmails(second, [mail('e', 'm1')])).toBe(second);
  });

  it('a reconnected account replaces its entry and moves last', () => {
    let state = DEFAULT_PROGRESS;
    for (const [email, emailCount] of [['a@x', 1], ['b@x', 2], ['a@x', 5]] as const) {
      state = progressReducer(state, {
        type: 'addConnectedAccount',
        account: { provider: 'gmail', email, status: 'connected', emailCount },
      });
    }
    expect(state.connectedAccounts.map((a) => [a.email, a.emailCount])).toEqual([
      ['b@x', 2],
      ['a@x', 5],
    ]);
    state = progressReducer(state, { type: 'removeConnectedAccount', email: 'a@x' });
    expect(state.connectedAccounts.map((a) => a.email)).toEqual(['b@x']);
  });

  it('operations captured earlier apply to the latest state', () => {
    const { result } = renderHook(() => useAppProgress(), { wrapper: AppProgressProvider });
    const early = result.current;
    act(() => {
      early.addConnectedAccount({ provider: 'outlook', email: 'o@live.com', status: 'connected', emailCount: 1 });
      early.addEmails([mail('1', 'o1')]);
    });
    act(() => {
      early.addConnectedAccount({ provider: 'gmail', email: 'g@gmail.com', status: 'connected', emailCount: 1 });
      early.addEmails([mail('2', 'g1')]);
    });
    expect(result.current.connectedAccounts.map((a) => a.email)).toEqual(['o@live.com', 'g@gmail.com']);
    expect(result.current.accumulatedEmails.map((e) => e.id)).toEqual(['1', '2']);
  });

  it('useAppProgress outside its provider fails with its message', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    function Orphan() {
      useAppProgress();
      return null;
    }
    expect(() => render(<Orphan />)).toThrow('useAppProgress must be used within AppProgressProvider');
  });
});
