// Injected by the shell at document start into the top frame of the app's own pages. Defines
// window.__PELLUCOR_IPC__ = { invoke(name, args, options) -> Promise, listen(name, callback) -> unlisten }.
// The messages posted and the answers read are the protocol described in src/shell/bridge_protocol.h.
// invoke resolves with the command's value or rejects with a plain string: the command's error
// text as the program gave it, "Invalid arguments for command {name}: ..." when the arguments have
// no JSON text, or "Desktop bridge failed: ..." when the transport failed. With options
// {discardValue: true} a success resolves with null: a caller that only waits for a command to
// finish spares the window copying and parsing a reply of megabytes.
// The argument text is JSON.stringify(args), byte for byte. When args holds a long array its text
// is built a slice of elements at a time, the page's other work going on between slices; the
// elements are then read as the slices are built, so they must not change until the call settles.
// Events from the program arrive as DOM CustomEvents on window with the payload in `detail`.
// Everything the bridge needs is captured before page scripts run, so a page that replaces JSON,
// Promise, Array or Object methods later does not change it.
(() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pellucor;
  if (!handler || window.__PELLUCOR_IPC__) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const toString = String;
  const PromiseOf = Promise;
  const reject = (text) => PromiseOf.reject(toString(text));
  const call = Function.prototype.call;
  const then = call.bind(Promise.prototype.then);
  const charCodeAt = call.bind(String.prototype.charCodeAt);
  const indexOf = call.bind(String.prototype.indexOf);
  const slice = call.bind(String.prototype.slice);
  const push = call.bind(Array.prototype.push);
  const shift = call.bind(Array.prototype.shift);
  const join = call.bind(Array.prototype.join);
  const isArray = Array.isArray;
  const keys = Object.keys;
  const prototypeOf = Object.getPrototypeOf;
  const defineProperty = Object.defineProperty;
  const objectPrototype = Object.prototype;
  const addListener = window.addEventListener.bind(window);
  const removeListener = window.removeEventListener.bind(window);

  // Argument texts longer than this many UTF-16 units go in pieces, so that the program's main
  // thread takes one piece (a few milliseconds) at a time between clicks and frames, and only one
  // piece of a call is on its way at a time.
  const PIECE = 256 * 1024;
  // Elements of a long array stringified in one task (a few milliseconds for e-mails).
  const SLICE = 256;

  // Lets the page's other tasks (input, frames) run before `fn`: a message to a port of our own
  // is a task of its own, and unlike a timer it is never held back.
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => shift(waiting)();
  const postToPort = channel.port2.postMessage.bind(channel.port2);
  const afterOtherTasks = (fn) => {
    push(waiting, fn);
    postToPort(null);
  };

  // The text JSON.stringify gives `value` as the property `key` of an object, undefined when the
  // property would be left out; a toJSON method sees the same key as in the whole text.
  function propertyText(key, value) {
    const holder = {};
    defineProperty(holder, key, { value, enumerable: true, configurable: true, writable: true });
    const text = stringify(holder);
    return text.length === 2 ? undefined : slice(text, stringify(key).length + 2, text.length - 1);
  }

  // An array whose elements are stringified a slice at a time.
  const isLongArray = (value) => isArray(value) && value.length > SLICE && typeof value.toJSON !== 'function';

  // The argument text: a string, or for an object holding a long array a promise of the same
  // string built a slice at a time. Throws (or rejects) with what JSON.stringify throws.
  function argumentText(args) {
    const isPlain = args !== null && typeof args === 'object' && !isArray(args) &&
      prototypeOf(args) === objectPrototype && typeof args.toJSON !== 'function';
    if (!isPlain) return stringify(args);
    // The properties and a long array's elements are read now, as JSON.stringify would read them;
    // `items[i]` holds the elements of a long array, null for any other value.
    const names = keys(args);
    const values = [];
    const items = [];
    let isLong = false;
    for (let i = 0; i < names.length; ++i) {
      const value = args[names[i]];
      let elements = null;
      if (isLongArray(value)) {
        elements = [];
        const length = value.length;
        for (let k = 0; k < length; ++k) push(elements, value[k]);
        isLong = true;
      }
      push(values, value);
      push(items, elements);
    }
    if (!isLong) return stringify(args);

    return new PromiseOf((resolve, fail) => {
      const parts = [];
      let name = 0;
      let texts = [];
      // The properties up to the end of the next slice of a long array's elements, in one task.
      const step = () => {
        try {
          for (; name < names.length; ++name) {
            const elements = items[name];
            if (elements === null) {
              const text = propertyText(names[name], values[name]);
              if (text !== undefined) push(parts, stringify(names[name]) + ':' + text);
              continue;
            }
            const end = texts.length + SLICE < elements.length ? texts.length + SLICE : elements.length;
            for (let k = texts.length; k < end; ++k) {
              const text = propertyText(toString(k), elements[k]);
              push(texts, text === undefined ? 'null' : text);
            }
            if (texts.length < elements.length) return afterOtherTasks(step);
            push(parts, stringify(names[name]) + ':[' + join(texts, ',') + ']');
            texts = [];
          }
          resolve('{' + join(parts, ',') + '}');
        } catch (e) {
          fail(e);
        }
      };
      afterOtherTasks(step);
    });
  }

  // Posts a call, its argument text in pieces when it is long; resolves with the answer text (a
  // refused piece's answer stands for the call's).
  function send(message) {
    const text = message.args;
    if (text.length <= PIECE) return post(message);
    // Never between the two halves of a surrogate pair: each piece must be valid text.
    const cut = (at) => {
      const end = at + PIECE;
      const unit = charCodeAt(text, end - 1);
      return unit >= 0xd800 && unit <= 0xdbff ? end - 1 : end;
    };
    const first = cut(0);
    return then(post({ cmd: message.cmd, piece: slice(text, 0, first), total: text.length }), (answer) => {
      const envelope = parse(answer);
      if (!envelope.ok) return answer;
      const id = envelope.value;
      const next = (at, index) => {
        if (text.length - at <= PIECE) {
          message.args = slice(text, at);
          message.call = id;
          message.index = index;
          return post(message);
        }
        const end = cut(at);
        return then(post({ cmd: message.cmd, piece: slice(text, at, end), call: id, index }),
          (reply) => (parse(reply).ok ? next(end, index + 1) : reply));
      };
      return next(first, 1);
    });
  }

  // The whole envelope from an answer text and, for a piece, the pieces after it.
  function assemble(text, head) {
    const mark = charCodeAt(text, 0);
    if (mark === 2) return head + slice(text, 1);
    if (mark !== 1) return text;
    const end = indexOf(text, '\u0001', 1);
    return then(post({ cmd: '\u0001next', args: slice(text, 1, end) }),
      (next) => assemble(next, head + slice(text, end + 1)));
  }

  const describe = (err) => (err && typeof err.message === 'string' ? err.message : toString(err));
  const failed = (err) => {
    throw 'Desktop bridge failed: ' + describe(err);
  };

  // The envelope's outcome; every rejection is a plain string.
  function settle(text) {
    let envelope;
    try {
      envelope = parse(text);
    } catch (e) {
      failed(e);
    }
    if (envelope.ok) return envelope.value;
    throw toString(envelope.error);
  }

  function invoke(name, args, options) {
    const cmd = toString(name);
    const invalid = (e) => reject('Invalid arguments for command ' + cmd + ': ' + e);
    const start = (argsText) => {
      if (typeof argsText !== 'string') return invalid('not serialisable');
      const message = { cmd, args: argsText };
      if (options && options.discardValue === true) message.discardValue = true;
      return then(then(send(message), (text) => assemble(text, '')), settle, failed);
    };
    let text;
    try {
      text = argumentText(args === undefined ? {} : args);
    } catch (e) {
      return invalid(e);
    }
    return typeof text === 'string' || text === undefined ? start(text) : then(text, start, invalid);
  }

  function listen(name, callback) {
    const listener = (event) => callback(event.detail);
    addListener(toString(name), listener);
    return () => removeListener(toString(name), listener);
  }

  Object.defineProperty(window, '__PELLUCOR_IPC__', {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
