// @vitest-environment jsdom
import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { RouteErrorBoundary } from '../../src/layout/RouteErrorBoundary';
import { stepStatus } from '../../src/layout/StepList';
import { archiveFileName } from '../../src/screens/done/fileName';
import { detectProvider } from '../../src/screens/connect/providers';
import { buildProfile } from '../../src/screens/profile/profileForm';

describe('route error boundary', () => {
  it('shows the error of a screen that throws and leaves its siblings alone', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    function Broken(): never {
      throw new TypeError("Cannot read properties of undefined (reading 'toFixed')");
    }
    render(
      <div>
        <nav>sidebar</nav>
        <RouteErrorBoundary>
          <Broken />
        </RouteErrorBoundary>
      </div>,
    );
    expect(screen.getByRole('alert').textContent).toBe("Cannot read properties of undefined (reading 'toFixed')");
    expect(screen.getByText('sidebar')).toBeTruthy();
  });
});

describe('small rules', () => {
  it.each([
    ['Ann@GMAIL.com', 'gmail'],
    ['a@googlemail.com', 'gmail'],
    ['a@hotmail.com', 'outlook'],
    ['a@msn.com', 'outlook'],
    ['a@live.com', 'outlook'],
    ['a@outlook.com', 'outlook'],
    ['ann@corp.example', null],
    ['a@notgmail.com', null],
  ])('provider of %s', (address, provider) => {
    expect(detectProvider(address)).toBe(provider);
  });

  it.each([
    ['1/../x', 'knowledge-pellucor-v1_.._x.zip'],
    ['2.0-rc_1', 'knowledge-pellucor-v2.0-rc_1.zip'],
    ['a\u0000b c', 'knowledge-pellucor-va_b_c.zip'],
    ['9'.repeat(100), `knowledge-pellucor-v${'9'.repeat(64)}.zip`],
  ])('archive name for version %j', (version, name) => {
    expect(archiveFileName(version)).toBe(name);
  });

  it('step states around the current step', () => {
    expect([0, 1, 2].map((i) => stepStatus(i, 1, false))).toEqual(['completed', 'active', 'pending']);
    expect([0, 1, 2].map((i) => stepStatus(i, 1, true))).toEqual(['completed', 'error', 'pending']);
    expect([0, 1].map((i) => stepStatus(i, 2, false))).toEqual(['completed', 'completed']);
  });

  it.each([
    ['', undefined],
    ['0', undefined],
    ['abc', undefined],
    ['2.50', 2.5],
    ['3abc', 3],
  ])('rate %j', (rate, stored) => {
    const p = buildProfile({ name: ' A ', email: ' a@x ', role: ' ', industry: '', description: '', rate, currency: 'GBP' });
    expect(p.ratePerQuery).toBe(stored);
    expect(p.currency).toBe(stored === undefined ? undefined : 'GBP');
    expect(Object.keys(p)).toEqual(stored === undefined ? ['name', 'email'] : ['name', 'email', 'ratePerQuery', 'currency']);
  });
});
