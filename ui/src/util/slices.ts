// Work over thousands of items on the main thread, done a slice at a time: each slice is a task
// of its own that ends after SLICE_MS (or after `most` items, whichever comes first, so a slice
// also ends where the clock does not move), and frames and input are handled between slices.
// The items are visited once each, in order; `done` runs in the task of the last slice. The
// returned function stops the work: no item is visited and `done` does not run after it.
export const SLICE_MS = 6;

export function eachInSlices(count: number, visit: (index: number) => void, done: () => void, most = 2000): () => void {
  let next = 0;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const slice = () => {
    if (stopped) return;
    const until = performance.now() + SLICE_MS;
    const end = Math.min(count, next + most);
    // At least one item per slice, so the work always moves on.
    while (next < end) {
      visit(next++);
      if (performance.now() >= until) break;
    }
    if (next < count) {
      timer = setTimeout(slice, 0);
    } else {
      stopped = true;
      done();
    }
  };
  // Even the first slice waits for a task of its own: the caller is often the end of a long
  // task (a parsed reply), and a frame may be due.
  timer = setTimeout(slice, 0);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
