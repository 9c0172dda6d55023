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
  const lastIndexOf = call.bind(String.prototype.lastIndexOf);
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

  // The envelope of a long answer, read a piece at a time as the pieces arrive. A list's envelope,
  // as the program writes it ({"ok":true,"value":[...]}), is parsed as it comes: the whole
  // elements in each piece as one small list, the element cut at the piece's end carried into the
  // next, so that no task parses much more than a piece. Any other envelope, and text that does
  // not read as such a list, is parsed whole after the last piece: either way `finish` gives what
  // JSON.parse gives for the joined pieces, or throws what it throws.
  //
  // Where the elements of a piece end is found without reading the piece through when the
  // elements are objects: the last place where one begins as the first one does (`,{"id":` for
  // the program's records), which a string cannot hold (its quotes would be escaped). Only a
  // nested object beginning alike could match too; then the elements before it do not parse, and
  // from there on the pieces are read through, keeping track of strings and nesting.
  const LIST_OPEN = '{"ok":true,"value":[';
  function envelopeReader() {
    const pieces = [];
    const lists = [];  // the elements read so far, one list per group
    let isList = true;  // false once the text is known not to read as a list's envelope
    let carry = '';  // the text after the last element boundary found: an unfinished element
    let signature = null;  // ',' and the first element's text up to its first key
    // Reading the pieces through: inside a string (after a backslash in it), and the depth inside
    // the current element; `carry` starts where both are nil.
    let reading = false;
    let inString = false;
    let escaped = false;
    let depth = 0;

    // ',' and the text of the element at `at` up to its first key, when it is an object whose key
    // is short and has no escapes; otherwise null.
    const signatureOf = (text, at) => {
      if (charCodeAt(text, at) !== 0x7b || charCodeAt(text, at + 1) !== 0x22) return null;
      const close = indexOf(text, '"', at + 2);
      if (close < 0 || close - at > 64 || charCodeAt(text, close + 1) !== 0x3a) return null;
      const slash = indexOf(text, '\\', at + 2);
      if (slash >= 0 && slash < close) return null;
      return ',' + slice(text, at, close + 2);
    };

    // Reads `text` from `at` to `end`: the position of the last comma between elements, or -1.
    const scan = (text, at, end) => {
      let cut = -1;
      let i = at;
      // The next quote and backslash at or after i, -1 when there is none; -2 before the first look.
      let quote = -2;
      let slash = -2;
      if (escaped) {
        escaped = false;
        ++i;
      }
      while (i < end) {
        if (inString) {
          // Inside a string only a quote or a backslash matters: jump from one to the next.
          if (quote !== -1 && quote < i) quote = indexOf(text, '"', i);
          if (slash !== -1 && slash < i) slash = indexOf(text, '\\', i);
          if (slash !== -1 && (quote === -1 || slash < quote)) {
            i = slash + 2;
            if (i > end) escaped = true;
            continue;
          }
          if (quote === -1) return cut;
          inString = false;
          i = quote + 1;
          continue;
        }
        const unit = charCodeAt(text, i);
        if (unit === 0x22) inString = true;
        else if (unit === 0x5b || unit === 0x7b) ++depth;
        else if (unit === 0x5d || unit === 0x7d) --depth;
        else if (unit === 0x2c && depth === 0) cut = i;
        ++i;
      }
      return cut;
    };

    // Adds the elements `text` holds, all whole; false when it is not one or more elements.
    const read = (text) => {
      let elements;
      try {
        elements = parse('[' + text + ']');
      } catch (e) {
        return false;
      }
      if (elements.length === 0) return false;
      push(lists, elements);
      return true;
    };

    // `last`: the answer's last piece, which ends with the list's closing bracket and the
    // envelope's closing brace.
    const add = (piece, last) => {
      push(pieces, piece);
      if (!isList) return;
      let text = piece;
      let at = 0;
      if (pieces.length === 1) {
        if (slice(piece, 0, LIST_OPEN.length) !== LIST_OPEN) {
          isList = false;
          return;
        }
        at = LIST_OPEN.length;
        signature = signatureOf(piece, at);
        reading = signature === null;
      }
      let end = text.length;
      if (last) {
        // A brace is the last unit of a list's envelope; any other text is parsed whole.
        if (charCodeAt(piece, end - 1) !== 0x7d) {
          isList = false;
          return;
        }
        --end;
      }
      let cut = -1;
      if (!reading) {
        cut = lastIndexOf(text, signature, end);
        if (cut >= at && !read(carry + slice(text, at, cut))) {
          // A nested object began like the elements: read on from the last boundary found.
          text = carry + slice(text, at, end);
          end = text.length;
          at = 0;
          carry = '';
          reading = true;
        } else if (cut < at) {
          cut = -1;
        }
      }
      if (reading) {
        cut = scan(text, at, end);
        if (cut >= 0 && !read(carry + slice(text, at, cut))) {
          isList = false;
          return;
        }
      }
      carry = cut >= 0 ? slice(text, cut + 1, end) : carry + slice(text, at, end);
      if (!last) return;
      // The last elements and the list's closing bracket.
      let rest;
      try {
        rest = parse('[' + carry);
      } catch (e) {
        isList = false;
        return;
      }
      // An empty list after a comma: a comma before the closing bracket.
      if (rest.length === 0 && lists.length > 0) isList = false;
      else push(lists, rest);
    };

    const finish = () => {
      if (!isList) return parse(join(pieces, ''));
      const value = [];
      for (let i = 0; i < lists.length; ++i) {
        const elements = lists[i];
        for (let k = 0; k < elements.length; ++k) push(value, elements[k]);
      }
      return { ok: true, value };
    };

    return { add, finish };
  }

  // Hands `done` the envelope of an answer text, parsed. An answer in pieces is collected piece by
  // piece: the next is asked for as soon as one arrives, and each is read in a task of its own
  // after the page's waiting work.
  function assemble(text, done, fail) {
    let reader = null;
    const take = (answer) => {
      const mark = charCodeAt(answer, 0);
      // A whole answer, or a refusal of the next piece (the answer gone with its document), which
      // stands for the call's.
      if (mark !== 1 && mark !== 2) return done(parse(answer));
      if (reader === null) reader = envelopeReader();
      if (mark === 2) {
        const piece = slice(answer, 1);
        return afterOtherTasks(() => {
          try {
            reader.add(piece, true);
            done(reader.finish());
          } catch (e) {
            fail(e);
          }
        });
      }
      const end = indexOf(answer, '\u0001', 1);
      posted({ cmd: '\u0001next', args: slice(answer, 1, end) }, take, fail);
      const piece = slice(answer, end + 1);
      afterOtherTasks(() => reader.add(piece, false));
    };
    take(text);
  }

  const describe = (err) => (err && typeof err.message === 'string' ? err.message : toString(err));

  function invoke(name, args, options) {
    const cmd = toString(name);
    const discard = !!options && options.discardValue === true;
    return new PromiseOf((resolve, reject) => {
      // Every rejection is a plain string.
      const failed = (err) => reject('Desktop bridge failed: ' + describe(err));
      const settle = (envelope) => {
        if (envelope.ok) resolve(envelope.value);
        else reject(toString(envelope.error));
      };
      const invalid = (e) => reject('Invalid arguments for command ' + cmd + ': ' + e);
      const start = (chunks) => {
        const message = { cmd };
        if (discard) message.discardValue = true;
        try {
          send(message, chunks, (answer) => assemble(answer, settle, failed), failed);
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
