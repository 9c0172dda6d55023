import { useEffect, useRef } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { ErrorBox } from '../../layout/ErrorBox';
import { StepList, stepStatus } from '../../layout/StepList';
import { useAppProgress } from '../../progress/AppProgressProvider';
import { BUILD_STEPS, buildRun, startBuild } from './buildRun';

export function BuildingScreen() {
  const { accumulatedEmails, profile, setBuildComplete } = useAppProgress();
  const navigate = useNavigate();
  const location = useLocation();
  const run = buildRun.use();
  const shownRun = useRef<number | null>(null);

  useEffect(() => {
    if (shownRun.current !== null) return;
    shownRun.current = startBuild({ emails: accumulatedEmails, profile, setBuildComplete });
    // Started once per showing; the run reads the e-mails and profile as they are now.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (run.succeeded && run.runId === shownRun.current && location.pathname === '/building') {
      navigate('/review', { replace: true });
    }
  }, [run, navigate, location.pathname]);

  // Before the effect has started or joined a run, a finished earlier run is not this showing's.
  const attached = shownRun.current !== null ? run.runId === shownRun.current : run.running;
  const step = attached ? run.step : 0;
  const error = attached ? run.error : null;
  const count = attached && run.running ? run.emailCount : accumulatedEmails.length;

  return (
    <div className="screen">
      <section className="card">
        <h2>Building Your Pellucor</h2>
        <p className="muted">{`Processing ${count} emails locally on your device. This may take a few minutes.`}</p>
        <StepList steps={BUILD_STEPS.map((label, i) => ({ label, status: stepStatus(i, step, error !== null) }))} />
      </section>
      {error !== null && <ErrorBox text={error} />}
    </div>
  );
}
