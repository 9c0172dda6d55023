import { useEffect, useRef } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { ErrorBox } from '../../layout/ErrorBox';
import { StepList, stepStatus } from '../../layout/StepList';
import { useAppProgress } from '../../progress/AppProgressProvider';
import { cloudRun, startCloudRun } from './cloudRun';
import { PHASES } from './runCloudPipeline';

export function ProcessingScreen() {
  const { profile, projectId, setProjectId, setPellucorResult } = useAppProgress();
  const navigate = useNavigate();
  const location = useLocation();
  const run = cloudRun.use();
  const shownRun = useRef<number | null>(null);

  useEffect(() => {
    if (shownRun.current !== null) return;
    shownRun.current = startCloudRun({ profile, projectId, setProjectId, setPellucorResult });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (run.succeeded && run.runId === shownRun.current && location.pathname === '/processing') {
      navigate('/done', { replace: true });
    }
  }, [run, navigate, location.pathname]);

  const attached = shownRun.current !== null ? run.runId === shownRun.current : run.running;
  const current = attached ? PHASES.findIndex(([phase]) => phase === run.phase) : 0;
  const error = attached ? run.error : null;
  const detail = attached ? run.detail : '';

  return (
    <div className="screen">
      <section className="card">
        <h2>Processing Your Pellucor</h2>
        <p className="muted">
          Your emails are being processed in the cloud. This may take several minutes depending on the number of emails.
        </p>
        <StepList
          steps={PHASES.map(([, label], i) => ({
            label: i === current && detail ? detail : label,
            status: stepStatus(i, current, error !== null),
          }))}
        />
      </section>
      {error !== null && <ErrorBox text={error} />}
    </div>
  );
}
