// Injected by the shell at document start into the top frame of the app's own pages. Defines
// window.__PELLUCOR_IPC__ = { invoke(name, args, options) -> Promise, listen(name, callback) -> unlisten }.
// The messages posted and the answers read are the protocol described in src/shell/bridge_protocol.h.
// invoke resolves with the command's value or rejects with a plain string: the command's error
// text as the program gave it, "Invalid arguments for command {name}: ..." when the arguments have
// no JSON text, or "Desktop bridge failed: ..." when the transport failed. With options
// {discardValue: true} a success resolves with null: a caller that only waits for a command to
// finish spares the window copying and parsing a reply of megabytes.
// The argument text is JSON.stringify(args), byte for byte. When args holds a long array its text
// is built a slice of elements at a time, the page's other work going on between slices: the
// array's elements are taken when invoke is called, but what they hold is read as the slices are
// built, so it must not change until the call settles.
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
  const create = Object.create;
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
    // A descriptor of no prototype: nothing a page adds to Object.prototype is read as part of it.
    const descriptor = create(null);
    descriptor.value = value;
    descriptor.enumerable = true;
    descriptor.configurable = true;
    descriptor.writable = true;
    defineProperty(holder, key, descriptor);
    const text = stringify(holder);
    return text.length === 2 ? undefined : slice(text, stringify(key).length + 2, text.length - 1);
  }

  // An array whose elements are stringified a slice at a time.
  const isLongArray = (value) => isArray(value) && value.length > SLICE && typeof value.toJSON !== 'function';

  // Hands `done` the argument text as a list of strings that joined are JSON.stringify(args), or
  // `fail` what JSON.stringify throws. The text is made at once, unless the object holds a long
  // array: then in slices, one task each, and never joined into one string here (turning a
  // text of megabytes into one string, or reading it whole, takes the page for a long while).
  function argumentText(args, done, fail) {
    const isPlain = args !== null && typeof args === 'object' && !isArray(args) &&
      prototypeOf(args) === objectPrototype && typeof args.toJSON !== 'function';
    // The properties and a long array's elements are read now, as JSON.stringify would read them;
    // `items[i]` holds the elements of a long array, null for any other value.
    const names = isPlain ? keys(args) : [];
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
    if (!isLong) {
      const text = stringify(args);
      return typeof text === 'string' ? done([text]) : fail('not serialisable');
    }

    const chunks = ['{'];
    let name = 0;
    let item = -1;  // the next element of the array being written; -1 before its first
    const open = (key) => push(chunks, (chunks.length > 1 ? ',' : '') + stringify(key) + ':');
    // The properties up to the end of the next slice of a long array's elements, in one task.
    const step = () => {
      try {
        for (; name < names.length; ++name) {
          const elements = items[name];
          if (elements === null) {
            const text = propertyText(names[name], values[name]);
            if (text !== undefined) {
              open(names[name]);
              push(chunks, text);
            }
            continue;
          }
          if (item < 0) {
            open(names[name]);
            item = 0;
          }
          const end = item + SLICE < elements.length ? item + SLICE : elements.length;
          for (; item < end; ++item) {
            const text = propertyText(toString(item), elements[item]);
            push(chunks, (item === 0 ? '[' : ',') + (text === undefined ? 'null' : text));
          }
          if (item < elements.length) return afterOtherTasks(step);
          push(chunks, ']');
          item = -1;
        }
      } catch (e) {
        return fail(e);
      }
      push(chunks, '}');
      done(chunks);
    };
    afterOtherTasks(step);
  }

  // The flow below hands results on through callbacks and never resolves one promise with
  // another: adopting a promise would call its `then`, which a page may have replaced.
  // An answer that cannot be read (a page posting by hand) fails the call instead of leaving it
  // pending.
  const posted = (message, done, fail) => {
    then(post(message), (answer) => {
      try {
        done(answer);
      } catch (e) {
        fail(e);
      }
    }, (error) => { fail(error); });
  };

  // Posts a call whose argument text is `chunks` joined, in pieces when it is long; `done` gets
  // the answer text (a refused piece's answer stands for the call's).
  function send(message, chunks, done, fail) {
    let total = 0;
    for (let i = 0; i < chunks.length; ++i) total += chunks[i].length;
    if (total <= PIECE) {
      message.args = chunks.length === 1 ? chunks[0] : join(chunks, '');
      return posted(message, done, fail);
    }
    // Where the next piece starts: a chunk, and a place in it.
    let chunk = 0;
    let offset = 0;
    let sent = 0;
    // The next piece: at most PIECE units, never ending between the two halves of a surrogate
    // pair, so that each piece is valid text (a chunk never ends between them).
    const nextPiece = () => {
      const parts = [];
      let size = 0;
      while (size < PIECE && chunk < chunks.length) {
        const text = chunks[chunk];
        let end = text.length;
        if (end - offset > PIECE - size) {
          end = offset + PIECE - size;
          const unit = charCodeAt(text, end - 1);
          if (unit >= 0xd800 && unit <= 0xdbff) end -= 1;
        }
        if (end === offset) break;
        push(parts, offset === 0 && end === text.length ? text : slice(text, offset, end));
        size += end - offset;
        if (end < text.length) {
          offset = end;
          break;
        }
        ++chunk;
        offset = 0;
      }
      sent += size;
      return parts.length === 1 ? parts[0] : join(parts, '');
    };
    const next = (id, index) => {
      if (total - sent <= PIECE) {
        message.args = nextPiece();
        message.call = id;
        message.index = index;
        return posted(message, done, fail);
      }
      posted({ cmd: message.cmd, piece: nextPiece(), call: id, index }, (answer) => {
        if (parse(answer).ok) next(id, index + 1);
        else done(answer);
      }, fail);
    };
    posted({ cmd: message.cmd, piece: nextPiece(), total }, (answer) => {
      const envelope = parse(answer);
      if (envelope.ok) next(envelope.value, 1);
      else done(answer);
    }, fail);
  }

  // Hands `done` the whole envelope from an answer text and, for a piece, the pieces after it.
  function assemble(text, head, done, fail) {
    const mark = charCodeAt(text, 0);
    if (mark === 2) return done(head + slice(text, 1));
    if (mark !== 1) return done(text);
    const end = indexOf(text, '\u0001', 1);
    posted({ cmd: '\u0001next', args: slice(text, 1, end) },
      (next) => assemble(next, head + slice(text, end + 1), done, fail), fail);
  }

  const describe = (err) => (err && typeof err.message === 'string' ? err.message : toString(err));

  function invoke(name, args, options) {
    const cmd = toString(name);
    const discard = !!options && options.discardValue === true;
    return new PromiseOf((resolve, reject) => {
      // Every rejection is a plain string.
      const failed = (err) => reject('Desktop bridge failed: ' + describe(err));
      const settle = (text) => {
        let envelope;
        try {
          envelope = parse(text);
        } catch (e) {
          return failed(e);
        }
        if (envelope.ok) resolve(envelope.value);
        else reject(toString(envelope.error));
      };
      const invalid = (e) => reject('Invalid arguments for command ' + cmd + ': ' + e);
      const start = (chunks) => {
        const message = { cmd };
        if (discard) message.discardValue = true;
        try {
          send(message, chunks, (answer) => assemble(answer, '', settle, failed), failed);
        } catch (e) {
          failed(e);
        }
      };
      try {
        argumentText(args === undefined ? {} : args, start, invalid);
      } catch (e) {
        invalid(e);
      }
    });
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
