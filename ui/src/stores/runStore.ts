import { useSyncExternalStore } from 'react';

// A run that outlives the screen showing it: the screen subscribes while shown, the run goes on
// when it is not, and a new showing finds the run still in flight instead of starting another.
export class RunStore<S> {
  private state: S;
  private listeners = new Set<() => void>();

  constructor(initial: S) {
    this.state = initial;
  }

  get = (): S => this.state;

  set(next: S): void {
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  update(change: Partial<S>): void {
    this.set({ ...this.state, ...change });
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  use(): S {
    return useSyncExternalStore(this.subscribe, this.get, this.get);
  }
}
