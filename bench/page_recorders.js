// What the benches that watch the page's frames record in it, shared by build_latency_bench (the
// real window) and ui/bench/review-bench.mjs (Chromium). Run as a script, it defines three
// recorders on window; times are wall-clock milliseconds (performance.timeOrigin + now()).
//   __recordClicks(): for every mouse press, when the page saw it and when the next frame was done
//     (after the frame's callbacks, a message task: the frame's own work has run by then), in
//     window.__clicks.
//   __recordRows(): window.__rows, the time the frame that first shows the review's rows was done.
//   __recordFrames(): every animation frame with what the page showed then (the route, the build
//     step running, whether the review's rows are there) in window.__frames, until __framesStop.
//     A gap between two frames is time in which the page could not paint (its main thread was
//     busy, or the browser's was).
(() => {
  const clock = () => performance.timeOrigin + performance.now();
  const afterFrame = (fn) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => fn(clock());
      channel.port2.postMessage(0);
    });
  const phase = () => {
    const path = location.pathname;
    if (path === '/building') {
      const step = document.querySelector('li.step[data-status="active"] .step-label');
      return 'build: ' + (step ? step.textContent : 'no step running');
    }
    if (path === '/review') return document.querySelector('.review-list > *') ? 'review: rows shown' : 'review: loading';
    return path;
  };
  window.__recordClicks = () => {
    window.__clicks = [];
    document.addEventListener(
      'mousedown',
      () => {
        const seen = clock();
        afterFrame((painted) => window.__clicks.push({ seen, painted }));
      },
      true,
    );
  };
  window.__recordRows = () => {
    window.__rows = null;
    const observer = new MutationObserver(() => {
      if (!document.querySelector('.review-list > *')) return;
      observer.disconnect();
      afterFrame((done) => (window.__rows = done));
    });
    observer.observe(document.body, { childList: true, subtree: true });
  };
  window.__recordFrames = () => {
    window.__frames = [];
    window.__framesStop = false;
    const frame = () => {
      window.__frames.push([clock(), phase()]);
      if (!window.__framesStop) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  };
})();
