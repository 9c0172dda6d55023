// Injected by the shell at document start into the top frame of the app's own pages. Defines
// window.__PELLUCOR_IPC__ = { invoke(name, args, options) -> Promise, listen(name, callback) -> unlisten }.
// A call posts {cmd, args: JSON text} to the native handler and gets back one envelope text,
// {"ok":true,"value":...} or {"ok":false,"error":"..."}: the promise resolves with the value or
// rejects with the error string as it is. An argument text longer than PIECE goes first as
// messages {piece, call} and then as the call with the same `call` id and the last piece. With
// options {discardValue: true} the call also carries discardValue: true and a success resolves
// with null: a caller that only waits for a command to finish spares the window copying and
// parsing a reply of megabytes. Events from the program arrive as DOM CustomEvents on window with
// the payload in `detail`. Everything the bridge needs is captured before page scripts run, so a
// page that replaces JSON or Promise methods later does not change it.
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
  const apply = Reflect.apply;
  const { slice: sliceText, charCodeAt } = String.prototype;
  const slice = (text, from, to) => apply(sliceText, text, [from, to]);
  const codeAt = (text, at) => apply(charCodeAt, text, [at]);
  // Argument texts longer than this go in pieces, one message each, so that the program's main
  // thread takes one piece at a time between clicks and frames. Ids are unique to the document.
  const PIECE = 256 * 1024;
  const documentId = String(Math.random()).slice(2) + String(Date.now());
  let calls = 0;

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
    if (argsText.length > PIECE) {
      const call = documentId + ':' + ++calls;
      let at = 0;
      while (argsText.length - at > PIECE) {
        let end = at + PIECE;
        // Never between the two halves of a surrogate pair: each piece must be valid text.
        const code = codeAt(argsText, end - 1);
        if (code >= 0xd800 && code <= 0xdbff) end -= 1;
        // A piece's own answer says nothing: the call's answer carries any failure.
        post({ piece: slice(argsText, at, end), call }).then(undefined, () => undefined);
        at = end;
      }
      message.args = slice(argsText, at);
      message.call = call;
    }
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
