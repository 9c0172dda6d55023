import { CircleAlert, Check, LoaderCircle } from 'lucide-react';
import { Fragment } from 'react';

export type StepStatus = 'pending' | 'active' | 'completed' | 'error';

export interface Step {
  label: string;
  status: StepStatus;
}

// The status of step i when `current` is the running one (steps.length means all done).
export function stepStatus(i: number, current: number, failed: boolean): StepStatus {
  if (i < current) return 'completed';
  if (i === current) return failed ? 'error' : 'active';
  return 'pending';
}

export function StepList({ steps }: { steps: Step[] }) {
  return (
    <ol className="steps">
      {steps.map((step, i) => (
        <Fragment key={i}>
          <li className={`step step-${step.status}`} data-status={step.status}>
            <span className="step-marker" aria-hidden="true">
              {step.status === 'completed' && <Check size={16} />}
              {step.status === 'active' && <LoaderCircle size={16} className="spin" />}
              {step.status === 'error' && <CircleAlert size={16} />}
              {step.status === 'pending' && i + 1}
            </span>
            <span className="step-label">{step.label}</span>
          </li>
          {i < steps.length - 1 && <li className="step-line" aria-hidden="true" />}
        </Fragment>
      ))}
    </ol>
  );
}
