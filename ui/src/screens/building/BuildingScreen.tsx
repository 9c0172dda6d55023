import { ErrorBox } from '../../layout/ErrorBox';
import { StepList, stepStatus } from '../../layout/StepList';
import { useAppProgress } from '../../progress/AppProgressProvider';
import { useShownRun } from '../../util/useShownRun';
import { BUILD_STEPS, buildRun, startBuild } from './buildRun';

export function BuildingScreen() {
  const { accumulatedEmails, profile, setBuildComplete } = useAppProgress();
  const { state: run, attached } = useShownRun(
    buildRun,
    () => startBuild({ emails: accumulatedEmails, profile, setBuildComplete }),
    '/building',
    '/review',
  );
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
