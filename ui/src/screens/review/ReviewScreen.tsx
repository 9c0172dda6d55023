import { LoaderCircle, Search } from 'lucide-react';
import { useCallback, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { desktopCommands } from '../../desktop/desktopCommands';
import { ConfirmDialog } from '../../layout/ConfirmDialog';
import { ErrorBox } from '../../layout/ErrorBox';
import { useAppProgress } from '../../progress/AppProgressProvider';
import { setSubmission } from '../../stores/submission';
import { useMounted } from '../../util/useMounted';
import { ReviewRowView } from './ReviewRowView';
import { submittedEmails, type ReviewTab } from './reviewModel';
import { useReviewRows } from './useReviewRows';

const TABS: [ReviewTab, string][] = [
  ['all', 'All'],
  ['work', 'Work'],
  ['personal', 'Personal'],
];

export const SAVE_FAILED = 'Failed to save reviewed emails';

export function ReviewScreen() {
  const { buildComplete } = useAppProgress();
  const navigate = useNavigate();
  const {
    loading,
    loadError,
    rows,
    count,
    search,
    setSearch,
    tab,
    setTab,
    page,
    setPage,
    pages,
    shown,
    toggleIncluded,
    edit,
    selectWork,
    selectAll,
  } = useReviewRows(buildComplete);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [saving, setSaving] = useState(false);
  const mounted = useMounted();

  const toggleExpanded = useCallback((id: string) => {
    setExpanded((current) => (current === id ? null : id));
  }, []);

  async function submit() {
    if (saving) return;
    setConfirming(false);
    setSaving(true);
    setSaveError(null);
    const emails = submittedEmails(rows);
    try {
      await desktopCommands.saveReviewedEmails(emails);
      setSubmission(emails.map((e) => e.id));
      if (mounted.current) navigate('/processing');
    } catch (e) {
      // The rows, selection and edits stay, so the user can try again.
      if (mounted.current) setSaveError(e instanceof Error ? e.message : SAVE_FAILED);
    } finally {
      if (mounted.current) setSaving(false);
    }
  }

  if (loading) {
    return (
      <div className="screen centered">
        <LoaderCircle size={32} className="spin" style={{ color: 'var(--primary)' }} aria-label="Loading" />
      </div>
    );
  }
  if (loadError !== null) {
    return (
      <div className="screen">
        <ErrorBox text={loadError} />
      </div>
    );
  }

  return (
    <div className="screen">
      {saveError !== null && <ErrorBox text={saveError} />}
      <div className="toolbar">
        <div className="search">
          <Search size={16} />
          <input
            className="input"
            placeholder="Search emails..."
            aria-label="Search emails"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        </div>
        {TABS.map(([value, label]) => (
          <button
            key={value}
            type="button"
            className={`btn btn-tab${tab === value ? ' active' : ''}`}
            aria-pressed={tab === value}
            onClick={() => setTab(value)}
          >
            {label}
          </button>
        ))}
      </div>
      <div className="toolbar">
        <button type="button" className="btn" onClick={selectWork}>
          Select All Work
        </button>
        <button type="button" className="btn" onClick={() => selectAll(true)}>
          Select All
        </button>
        <button type="button" className="btn" onClick={() => selectAll(false)}>
          Deselect All
        </button>
      </div>
      <div className="counters">
        <span className="pill pill-green" data-testid="count-included">{`${count.included} work selected`}</span>
        <span className="pill pill-grey" data-testid="count-excluded">{`${count.excluded} personal unchecked`}</span>
        <span className="total" data-testid="count-total">{`${count.total} total emails`}</span>
      </div>
      <div className="review-list">
        {shown.map((row) => (
          <ReviewRowView
            key={row.id}
            row={row}
            expanded={expanded === row.id}
            onToggleIncluded={toggleIncluded}
            onToggleExpanded={toggleExpanded}
            onEdit={edit}
          />
        ))}
      </div>
      {pages > 1 && (
        <div className="pager">
          <button type="button" className="btn" disabled={page === 0} onClick={() => setPage(page - 1)}>
            Previous
          </button>
          <span>{`Page ${page + 1} of ${pages}`}</span>
          <button type="button" className="btn" disabled={page >= pages - 1} onClick={() => setPage(page + 1)}>
            Next
          </button>
        </div>
      )}
      <div>
        <button
          type="button"
          className="btn btn-primary"
          disabled={count.included === 0 || saving}
          onClick={() => setConfirming(true)}
        >
          {`Submit ${count.included} Emails for Processing`}
        </button>
      </div>
      {confirming && (
        <ConfirmDialog
          title="Submit for Cloud Processing"
          message="Your selected emails will be sent to the cloud for AI knowledge extraction. This cannot be undone. Make sure you've reviewed the emails and are comfortable with the PII scrubbing."
          cancelLabel="Go Back"
          confirmLabel="Submit"
          confirmDisabled={saving}
          onCancel={() => setConfirming(false)}
          onConfirm={() => void submit()}
        />
      )}
    </div>
  );
}
