// Injected by the shell at document start into the top frame of the app's own pages. Defines
// window.__PELLUCOR_IPC__ = { invoke(name, args, options) -> Promise, listen(name, callback) -> unlisten }.
// A call posts {cmd, args: JSON text} to the native handler and gets back one envelope text,
// {"ok":true,"value":...} or {"ok":false,"error":"..."}: the promise resolves with the value or
// rejects with the error string as it is. With options {discardValue: true} the call also
// carries discardValue: true and a success resolves with null: a caller that only waits for a
// command to finish spares the window copying and parsing a reply of megabytes.
// An argument text longer than PIECE goes first as messages {piece, call, total}, each posted
// once the one before it is answered, and then as the call with the same `call` id and the last
// piece. A long envelope comes in pieces: "\u0001<id>\u0001<text>" while more follow (the next
// is asked for by posting {cmd: "\u0001next", args: id}), then "\u0002<text>"; joined they are
// the envelope. Events from the program arrive as DOM CustomEvents on window with the payload in
// `detail`. Everything the bridge needs is captured before page scripts run, so a page that
// replaces JSON or Promise methods later does not change it.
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

  // Argument texts longer than this many UTF-16 units go in pieces, so that the program's main
  // thread takes one piece (a few milliseconds) at a time between clicks and frames, and only one
  // piece is on its way at a time. Ids are unique to the document, so a text left unfinished by a
  // page before a reload is never joined to a new one.
  const PIECE = 256 * 1024;
  const documentId = String(Math.random()).slice(2) + String(Date.now());
  let calls = 0;

  // Posts a call, its argument text in pieces when it is long; resolves with the answer text (a
  // refused piece's answer stands for the call's).
  function send(message) {
    const text = message.args;
    if (text.length <= PIECE) return post(message);
    const id = documentId + ':' + ++calls;
    const next = (at) => {
      if (text.length - at <= PIECE) {
        message.args = slice(text, at);
        message.call = id;
        return post(message);
      }
      let end = at + PIECE;
      // Never between the two halves of a surrogate pair: each piece must be valid text.
      const unit = charCodeAt(text, end - 1);
      if (unit >= 0xd800 && unit <= 0xdbff) end -= 1;
      return post({ piece: slice(text, at, end), call: id, total: text.length })
        .then((answer) => (parse(answer).ok ? next(end) : answer));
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
    return send(message).then((text) => assemble(text, '')).then(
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
