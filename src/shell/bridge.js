// Injected by the shell at document start into the top frame of the app's own pages. Defines
// window.__PELLUCOR_IPC__ = { invoke(name, args) -> Promise, listen(name, callback) -> unlisten }.
// A call posts {cmd, args: JSON text} to the native handler and gets back one envelope text,
// {"ok":true,"value":...} or {"ok":false,"error":"..."}: the promise resolves with the value or
// rejects with the error string as it is. A long envelope comes in pieces:
// "\u0001<id>\u0001<text>" while more follow (the next is asked for by posting
// {cmd: "\u0001next", args: id}), then "\u0002<text>"; joined they are the envelope. A long
// argument text goes the same way: {cmd: "\u0001part", args: "<id>\u0001<length>\u0001<text>"}
// for each piece but the last, then the call with args "\u0001<id>\u0001<text>". Events from
// the program arrive as DOM CustomEvents on window with the payload in `detail`. Everything the bridge needs is captured before page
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
  const call = Function.prototype.call;
  const charCodeAt = call.bind(String.prototype.charCodeAt);
  const indexOf = call.bind(String.prototype.indexOf);
  const slice = call.bind(String.prototype.slice);

  // Pieces of at most this many UTF-16 units; a surrogate pair is never split.
  const PIECE = 1 << 20;
  let lastId = 0;

  // Posts a call, its argument text in pieces when it is long.
  function send(name, text) {
    if (text.length <= PIECE) return post({ cmd: name, args: text });
    const id = String(++lastId);
    const next = (at) => {
      if (text.length - at <= PIECE) return post({ cmd: name, args: '\u0001' + id + '\u0001' + slice(text, at) });
      let end = at + PIECE;
      const unit = charCodeAt(text, end - 1);
      if (unit >= 0xd800 && unit <= 0xdbff) end -= 1;
      return post({ cmd: '\u0001part', args: id + '\u0001' + text.length + '\u0001' + slice(text, at, end) })
        .then(() => next(end));
    };
    return next(0);
  }

  // The whole envelope from an answer text and, for a piece, the pieces after it.
  function assemble(text, head) {
    const mark = charCodeAt(text, 0);
    if (mark === 2) return head + slice(text, 1);
    if (mark !== 1) return text;
    const end = indexOf(text, '\u0001', 1);
    return post({ cmd: '\u0001next', args: slice(text, 1, end) })
      .then((next) => assemble(next, head + slice(text, end + 1)));
  }

  function invoke(name, args) {
    let argsText;
    try {
      argsText = stringify(args === undefined ? {} : args);
    } catch (e) {
      return reject('Invalid arguments for command ' + name + ': ' + e);
    }
    if (typeof argsText !== 'string') return reject('Invalid arguments for command ' + name + ': not serialisable');
    return send(String(name), argsText).then((text) => assemble(text, '')).then(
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
