import { Download, LoaderCircle, Mail, Plus, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { Link } from 'react-router-dom';
import type { ListedPellucor } from '../../backend/types';
import { ErrorBox } from '../../layout/ErrorBox';
import { useAppProgress } from '../../progress/AppProgressProvider';
import { fixed2, localNumber, numberOr } from '../../util/format';
import { usePellucorListing } from './usePellucorListing';

export function DoneScreen() {
  const { pellucorResult, connectedAccounts, clearPellucorResult } = useAppProgress();
  const { loading, listed, error, downloading, deleting, download, remove } = usePellucorListing(
    pellucorResult,
    clearPellucorResult,
  );
  const [confirmingDelete, setConfirmingDelete] = useState(false);

  async function confirmRemove(p: ListedPellucor) {
    if (await remove(p)) setConfirmingDelete(false);
  }

  if (loading) {
    return (
      <div className="screen centered">
        <LoaderCircle size={32} className="spin" style={{ color: 'var(--primary)' }} />
        <p className="muted">Loading pellucor...</p>
      </div>
    );
  }

  if (!listed) {
    return (
      <div className="screen">
        <section className="card centered">
          <Download size={40} className="muted" />
          <h2>No Pellucor Built Yet</h2>
          <p className="muted">Connect your email and build your first Knowledge Pellucor to see it here.</p>
          <Link to="/connect" className="btn btn-primary">
            <Plus size={16} />
            Build Your Pellucor
          </Link>
        </section>
      </div>
    );
  }

  const p = listed;
  const currency = p.profile?.currency || p.cost?.currency || 'USD';
  const rate = numberOr(p.profile?.rate_per_query ?? p.cost?.rate, 0);
  const byType = p.num_vectors_by_type ?? {};
  const rules = numberOr(byType.rules, 0);
  const memories = numberOr(byType.memories, 0);
  const opinions = numberOr(byType.opinions, 0);
  const context = p.pellucor_context ?? {};

  return (
    <div className="screen">
      <section className="card">
        <div className="row">
          <h2 className="grow" data-testid="pellucor-name">{p.profile?.name || 'Knowledge Pellucor'}</h2>
          <span className="pill" data-testid="pellucor-version">{`v${p.version ?? ''}`}</span>
        </div>
        {(context.role || context.industry) && (
          <p className="muted">{[context.role, context.industry].filter(Boolean).join(' · ')}</p>
        )}
        {context.description && <p>{context.description}</p>}
      </section>
      <section className="card">
        <h3>Pellucor Details</h3>
        <dl className="details">
          <dt>Knowledge Items</dt>
          <dd data-testid="knowledge-items">{localNumber(rules + memories + opinions)}</dd>
          {rules > 0 && (
            <>
              <dt>Rules</dt>
              <dd>{localNumber(rules)}</dd>
            </>
          )}
          {memories > 0 && (
            <>
              <dt>Memories</dt>
              <dd>{localNumber(memories)}</dd>
            </>
          )}
          {opinions > 0 && (
            <>
              <dt>Opinions</dt>
              <dd>{localNumber(opinions)}</dd>
            </>
          )}
          <dt>Vectors</dt>
          <dd data-testid="vectors">{localNumber(p.num_vectors)}</dd>
          <dt>Connected Accounts</dt>
          <dd>
            <div className="row-wrap">
              <span>{connectedAccounts.length}</span>
              {connectedAccounts.map((a) => (
                <span className="pill pill-icon" key={a.email}>
                  <Mail size={12} />
                  {a.email}
                </span>
              ))}
            </div>
          </dd>
          <dt>Rate</dt>
          <dd data-testid="rate">{rate > 0 ? `${currency} ${rate.toFixed(2)} / query` : 'Free'}</dd>
        </dl>
      </section>
      <section className="card">
        <h3>Usage &amp; Earnings</h3>
        <dl className="details">
          <dt>Total Queries</dt>
          <dd data-testid="total-queries">{localNumber(numberOr(p.usage?.total_queries, 0))}</dd>
          <dt>Total Earned</dt>
          <dd data-testid="total-earned">{`${currency} ${fixed2(p.total_earned)}`}</dd>
        </dl>
      </section>
      {error !== null && <ErrorBox text={error} />}
      <div className="row-wrap">
        <button type="button" className="btn btn-primary" disabled={downloading} onClick={() => void download(p)}>
          <Download size={16} />
          {downloading ? 'Saving...' : 'Download Pellucor'}
        </button>
        {confirmingDelete ? (
          <div className="row-wrap">
            <span>Are you sure? This will permanently delete your pellucor and all earnings data.</span>
            <button type="button" className="btn btn-danger-solid" disabled={deleting} onClick={() => void confirmRemove(p)}>
              {deleting ? 'Deleting...' : 'Yes, Delete'}
            </button>
            <button type="button" className="btn" disabled={deleting} onClick={() => setConfirmingDelete(false)}>
              Cancel
            </button>
          </div>
        ) : (
          <button type="button" className="btn btn-danger" onClick={() => setConfirmingDelete(true)}>
            <Trash2 size={16} />
            Delete Pellucor
          </button>
        )}
      </div>
    </div>
  );
}
