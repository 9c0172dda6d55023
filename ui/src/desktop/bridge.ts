// The one reader of the shell's injected bridge. The shell defines
// window.__PELLUCOR_IPC__ = { invoke(name, args) } before any page script runs; a call resolves
// with the command's JSON reply or rejects with a plain string (the command's error text, the
// dispatcher's argument or not-found text, or a transport failure text).

// discardValue: the caller only waits for the command to finish; a success resolves with null
// and the reply never leaves the program.
export interface InvokeOptions {
  discardValue?: boolean;
}

export type Invoke = (name: string, args?: Record<string, unknown>, options?: InvokeOptions) => Promise<unknown>;

interface InjectedBridge {
  invoke: Invoke;
}

declare global {
  interface Window {
    __PELLUCOR_IPC__?: InjectedBridge;
  }
}

export const BRIDGE_UNAVAILABLE = 'Desktop bridge unavailable';

// Read on every call, not once at load: the page never caches a bridge that might be replaced
// (the test harness installs its fake before the first call, the shell at document start).
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}, options?: InvokeOptions): Promise<T> {
  const bridge = typeof window === 'undefined' ? undefined : window.__PELLUCOR_IPC__;
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject(new Error(BRIDGE_UNAVAILABLE));
  }
  try {
    const call = options ? bridge.invoke(name, args, options) : bridge.invoke(name, args);
    return Promise.resolve(call) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}
