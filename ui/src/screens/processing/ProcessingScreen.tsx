import { ErrorBox } from '../../layout/ErrorBox';
import { StepList, stepStatus } from '../../layout/StepList';
import { useAppProgress } from '../../progress/AppProgressProvider';
import { useShownRun } from '../../util/useShownRun';
import { cloudRun, startCloudRun } from './cloudRun';
import { PHASES } from './runCloudPipeline';

export function ProcessingScreen() {
  const { profile, projectId, setProjectId, setPellucorResult } = useAppProgress();
  const { state: run, attached } = useShownRun(
    cloudRun,
    () => startCloudRun({ profile, projectId, setProjectId, setPellucorResult }),
    '/processing',
    '/done',
  );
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
