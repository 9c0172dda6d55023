import { DollarSign, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { backendApi } from '../../backend/api';
import type { Earnings } from '../../backend/types';
import { ErrorBox } from '../../layout/ErrorBox';
import { useAppProgress } from '../../progress/AppProgressProvider';
import { fixed2, localDate } from '../../util/format';

export function currencySymbol(currency: unknown): string {
  if (currency === 'GBP') return '£';
  if (currency === 'EUR') return '€';
  return '$';
}

export function EarningsScreen() {
  const { pellucorResult } = useAppProgress();
  const exportId = pellucorResult?.exportId;
  const [earnings, setEarnings] = useState<Earnings | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const request = useRef(0);

  const load = useCallback(async (id: string) => {
    const mine = ++request.current;
    setError(null);
    setLoading(true);
    try {
      const reply = await backendApi.getPellucorEarnings(id);
      if (mine === request.current) setEarnings(reply ?? {});
    } catch (e) {
      if (mine === request.current) setError(e instanceof Error ? e.message : 'Failed to load earnings');
    } finally {
      if (mine === request.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (exportId !== undefined) void load(exportId);
    return () => {
      request.current++;
    };
  }, [exportId, load]);

  if (!pellucorResult) {
    return (
      <div className="screen">
        <p className="muted">No pellucor has been built yet. Complete the pipeline first.</p>
      </div>
    );
  }

  const symbol = currencySymbol(earnings?.currency);
  const sessions = Array.isArray(earnings?.sessions) ? earnings.sessions : [];

  return (
    <div className="screen">
      <section className="card centered">
        <DollarSign size={36} className="success-icon" />
        <div className="big-number" data-testid="total-earned">
          {earnings ? `${symbol}${fixed2(earnings.total_earned)}` : '--'}
        </div>
        <div className="muted">Total Earned</div>
        <div className="two-cols">
          <div>
            <div className="big-number" style={{ fontSize: 22 }} data-testid="total-queries">
              {earnings ? String(earnings.total_queries ?? 0) : '0'}
            </div>
            <div className="muted">Total Queries</div>
          </div>
          <div>
            <div className="big-number" style={{ fontSize: 22 }} data-testid="current-rate">
              {earnings
                ? `${symbol}${earnings.rate_per_query === undefined || earnings.rate_per_query === null ? '0.00' : fixed2(earnings.rate_per_query)}/query`
                : '$0.00/query'}
            </div>
            <div className="muted">Current Rate</div>
          </div>
        </div>
        <button type="button" className="btn" disabled={loading} onClick={() => exportId !== undefined && void load(exportId)}>
          <RefreshCw size={16} />
          Refresh
        </button>
      </section>
      {error !== null && <ErrorBox text={error} />}
      <section className="card">
        <h3>Session History</h3>
        {sessions.length > 0 ? (
          <table className="data-table">
            <thead>
              <tr>
                <th>Date</th>
                <th>Session</th>
                <th>Queries</th>
                <th>Earned</th>
                <th>Status</th>
              </tr>
            </thead>
            <tbody>
              {sessions.map((s, i) => (
                <tr key={i}>
                  <td>{localDate(s.created_at)}</td>
                  <td>{`${String(s.session_id ?? '').slice(0, 8)}...`}</td>
                  <td>{String(s.queries ?? '')}</td>
                  <td>{`${symbol}${fixed2(s.amount_earned)}`}</td>
                  <td>
                    <span className="pill">{String(s.status ?? '')}</span>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : (
          <p className="muted">
            {loading ? 'Loading...' : 'No sessions yet. Earnings will appear here after your pellucor is queried.'}
          </p>
        )}
      </section>
    </div>
  );
}
