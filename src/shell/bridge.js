// Injected by the shell at document start into the top frame of the app's own pages. Defines
// window.__PELLUCOR_IPC__ = { invoke(name, args, options) -> Promise, listen(name, callback) -> unlisten }.
// A call posts {cmd, args: JSON text} to the native handler and gets back one envelope text,
// {"ok":true,"value":...} or {"ok":false,"error":"..."}: the promise resolves with the value or
// rejects with the error string as it is. With options {discardValue: true} the message also
// carries discardValue: true and a success resolves with null: a caller that only waits for a
// command to finish spares the window copying and parsing a reply of megabytes. Events from the program arrive as DOM CustomEvents on
// window with the payload in `detail`. Everything the bridge needs is captured before page
// scripts run, so a page that replaces JSON or Promise methods later does not change it.
(() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pellucor;
  if (!handler || window.__PELLUCOR_IPC__) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const reject = (text) => Promise.reject(String(text));
  const addListener = window.addEventListener.bind(window);
  const removeListener = window.removeEventListener.bind(window);

  function invoke(name, args, options) {
    let argsText;
    try {
      argsText = stringify(args === undefined ? {} : args);
    } catch (e) {
      return reject('Invalid arguments for command ' + name + ': ' + e);
    }
    if (typeof argsText !== 'string') return reject('Invalid arguments for command ' + name + ': not serialisable');
    const message = { cmd: String(name), args: argsText };
    if (options && options.discardValue === true) message.discardValue = true;
    return post(message).then(
      (text) => {
        const envelope = parse(text);
        if (envelope.ok) return envelope.value;
        throw envelope.error;
      },
      (err) => {
        throw 'Desktop bridge failed: ' + (err && err.message ? err.message : String(err));
      });
  }

  function listen(name, callback) {
    const listener = (event) => callback(event.detail);
    addListener(String(name), listener);
    return () => removeListener(String(name), listener);
  }

  Object.defineProperty(window, '__PELLUCOR_IPC__', {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
