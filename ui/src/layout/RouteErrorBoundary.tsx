import { Component, type ReactNode } from 'react';
import { failureText } from '../util/errors';
import { ErrorBox } from './ErrorBox';

// A screen that throws while rendering shows its error here; the sidebar stays usable. The
// boundary is keyed by path, so navigating away clears it.
export class RouteErrorBoundary extends Component<{ children: ReactNode }, { error: unknown }> {
  state: { error: unknown } = { error: null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error ?? 'Unknown error' };
  }

  render() {
    if (this.state.error !== null) return <ErrorBox text={failureText(this.state.error)} />;
    return this.props.children;
  }
}
