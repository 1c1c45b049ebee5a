// SPDX-License-Identifier: MIT
// morlen streams in JavaScript: the C library compiled to WebAssembly (morlen.wasm, built by
// build.sh), driven through one shared input and one shared output buffer of the module. Every
// call copies at most a buffer's worth into the module and out again, so the module's memory
// stays the same whatever the size of the data; only the contexts (about 1.1 KiB each) are
// allocated, one per live Compressor or Decompressor.

import { wasm } from './instance.js';
import { END_KINDS, MorlenError, checkEnd, endError, refuseFormat, strictOption } from './shared.js';

export { MorlenError, describeEnd } from './shared.js';

const OK = 0;
const STREAM_END = 1;

const BUFFER_SIZE = wasm.morlen_js_buffer_size();
const INPUT = wasm.morlen_js_input_buffer();
const OUTPUT = wasm.morlen_js_output_buffer();

// A fresh view each time: the module's memory buffer is replaced when a context's allocation
// grows it.
function memory(pointer, length) {
  return new Uint8Array(wasm.memory.buffer, pointer, length);
}

function cString(pointer) {
  const bytes = new Uint8Array(wasm.memory.buffer);
  let end = pointer;
  while (bytes[end] !== 0) {
    end++;
  }
  return String.fromCharCode(...bytes.subarray(pointer, end));
}

/** The version of the library inside the module, "MAJOR.MINOR.PATCH". */
export const version = cString(wasm.morlen_version());

function statusError(code) {
  return new MorlenError(
    `morlen: ${cString(wasm.morlen_error_describe(code))}`,
    cString(wasm.morlen_error_name(code)),
    code,
  );
}

function check(code) {
  if (code < 0) {
    throw statusError(code);
  }
  return code;
}

// The bytes of `data` as a plain Uint8Array of their own (not a Buffer, whose slice() shares).
// A view of a detached ArrayBuffer reads as empty: taken as such it would pass for empty data.
function asBytes(data) {
  const isView = ArrayBuffer.isView(data);
  if (
    !isView &&
    !(data instanceof ArrayBuffer || (typeof SharedArrayBuffer !== 'undefined' && data instanceof SharedArrayBuffer))
  ) {
    throw new TypeError('morlen: the data must be a Uint8Array, another ArrayBufferView or an ArrayBuffer');
  }
  try {
    return isView ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength) : new Uint8Array(data);
  } catch {
    throw new TypeError('morlen: the data\'s ArrayBuffer is detached');
  }
}

// Between its pieces a call hands out output, and the caller's function may detach (transfer)
// or shrink the input's buffer: the rest of the input is gone, which must not pass for its end.
function checkStillThere(input, length) {
  if (input.length !== length) {
    throw new TypeError('morlen: the data\'s ArrayBuffer was detached or shrunk during the call');
  }
}

// Collects output pieces for the calls that return all their output at once.
class Pieces {
  parts = [];
  length = 0;
  add(piece) {
    this.parts.push(piece);
    this.length += piece.length;
  }
  join() {
    if (this.parts.length === 1) {
      return this.parts[0];
    }
    const joined = new Uint8Array(this.length);
    let at = 0;
    for (const part of this.parts) {
      joined.set(part, at);
      at += part.length;
    }
    return joined;
  }
}

// Runs `body` with an emitter of output pieces and a `deliver` that body calls between chunks.
// Given onOutput, the pieces wait until then: the module's buffers are shared by every object, and
// onOutput may push into another one (a Compressor feeding a Decompressor).
function withOutput(onOutput, body) {
  if (onOutput === undefined) {
    const pieces = new Pieces();
    body((piece) => pieces.add(piece), () => {});
    return pieces.join();
  }
  if (typeof onOutput !== 'function') {
    throw new TypeError('morlen: onOutput must be a function');
  }
  let pending = [];
  const deliver = () => {
    const ready = pending;
    pending = [];
    for (const piece of ready) {
      onOutput(piece);
    }
  };
  body((piece) => pending.push(piece), deliver);
  deliver();
  return undefined;
}

// The output buffer's bytes from the last call, as a copy of their own.
function takeOutput(emit) {
  const written = wasm.morlen_js_output_pos();
  if (written > 0) {
    emit(memory(OUTPUT, written).slice());
  }
}

// Contexts that their objects dropped without finishing are released once they are collected.
const contexts = new FinalizationRegistry(({ free, pointer }) => free(pointer));

function createContext(owner, create, free) {
  const pointer = create();
  if (pointer === 0) {
    throw new MorlenError('morlen: out of memory for a context', 'MORLEN_OUT_OF_MEMORY', undefined);
  }
  contexts.register(owner, { free, pointer }, owner);
  return pointer;
}

function releaseContext(owner, pointer, free) {
  contexts.unregister(owner);
  free(pointer);
}

/**
 * Compresses a stream that comes in pieces: push() each piece, then finish() once. Each returns
 * the stream bytes that are final so far (a few may wait in the context until more input or the
 * end). One stream per object.
 */
export class Compressor {
  #context;
  #finished = false;
  #bytesIn = 0;
  #bytesOut = 0;

  constructor() {
    this.#context = createContext(this, wasm.morlen_compressor_create, wasm.morlen_compressor_free);
  }

  /** Input bytes taken so far. */
  get bytesIn() {
    return this.#bytesIn;
  }

  /** Stream bytes returned so far. */
  get bytesOut() {
    return this.#bytesOut;
  }

  /** True once finish() has returned the whole stream. */
  get finished() {
    return this.#finished;
  }

  push(data, onOutput) {
    const input = asBytes(data);
    if (this.#finished) {
      throw statusError(-4); // MORLEN_ERROR_STREAM_ENDED, as the library gives it
    }
    const length = input.length;
    return withOutput(onOutput, (emit, deliver) => {
      const counted = (piece) => {
        this.#bytesOut += piece.length;
        emit(piece);
      };
      for (let at = 0; at < length; ) {
        checkStillThere(input, length);
        const size = Math.min(BUFFER_SIZE, length - at);
        memory(INPUT, size).set(input.subarray(at, at + size));
        wasm.morlen_js_set_input(size);
        do {
          check(wasm.morlen_js_compress(this.#context));
          takeOutput(counted);
        } while (wasm.morlen_js_input_pos() < size);
        at += size;
        this.#bytesIn += size;
        deliver();
      }
    });
  }

  finish(onOutput) {
    if (this.#finished) {
      throw statusError(-4);
    }
    return withOutput(onOutput, (emit) => {
      let status;
      do {
        status = check(wasm.morlen_js_finish(this.#context));
        this.#bytesOut += wasm.morlen_js_output_pos();
        takeOutput(emit);
      } while (status !== STREAM_END);
      this.#finished = true;
      releaseContext(this, this.#context, wasm.morlen_compressor_free);
    });
  }
}

/**
 * Decompresses a stream that comes in pieces: push() each piece, then finish() when the input has
 * ended. Each returns the bytes decoded so far (every byte that the input so far determines).
 *
 * How the stream ended is information here, never an error: once `ended`, `end` says where the
 * stream ended and how (as morlen_decompressor_end does) and `unusedData` holds the bytes given
 * after the stream's end. A stream that is given exactly whole is known to have ended only at
 * finish(): the decoder reads three bytes past a stream's end, zeros once the input has ended.
 */
export class Decompressor {
  #context;
  #inputEnded = false;
  #end = null;
  #unused = new Pieces();
  #bytesIn = 0;
  #bytesOut = 0;

  constructor() {
    this.#context = createContext(
      this,
      wasm.morlen_decompressor_create,
      wasm.morlen_decompressor_free,
    );
  }

  /** Input bytes given so far (those past the stream's end included). */
  get bytesIn() {
    return this.#bytesIn;
  }

  /** Decoded bytes returned so far. */
  get bytesOut() {
    return this.#bytesOut;
  }

  /** True once the stream's end has been decoded. */
  get ended() {
    return this.#end !== null;
  }

  /**
   * Once ended: { kind, streamSize, inputSize, outputSize }, with kind one of
   * 'MORLEN_END_AT_INPUT_END' (no byte past the stream has been seen), 'MORLEN_END_PAST_INPUT'
   * (the input ended before the stream: cut short or damaged) and 'MORLEN_END_BEFORE_INPUT_END'
   * (bytes follow the stream: damaged, or other data after it). inputSize counts the bytes past
   * the stream too, so inputSize - streamSize of them follow it. Null before the end.
   */
  get end() {
    if (this.#end === null) {
      return null;
    }
    const { kind, streamSize, taken, outputSize } = this.#end;
    const unused = this.#unused.length;
    return {
      kind: unused > 0 ? 'MORLEN_END_BEFORE_INPUT_END' : kind,
      streamSize,
      inputSize: taken + unused,
      outputSize,
    };
  }

  /** The bytes given after the stream's end (empty before the end). */
  get unusedData() {
    const joined = this.#unused.join();
    this.#unused = new Pieces();
    this.#unused.add(joined);
    return joined;
  }

  push(data, onOutput) {
    const input = asBytes(data);
    if (this.#inputEnded && input.length > 0) {
      throw statusError(-5); // MORLEN_ERROR_INPUT_AFTER_END, as the library gives it
    }
    if (this.#end !== null) {
      this.#bytesIn += input.length;
      if (input.length > 0) {
        this.#unused.add(input.slice());
      }
      return onOutput === undefined ? new Uint8Array(0) : undefined;
    }
    const length = input.length;
    return withOutput(onOutput, (emit, deliver) => {
      for (let at = 0; at < length && this.#end === null; ) {
        checkStillThere(input, length);
        const size = Math.min(BUFFER_SIZE, length - at);
        memory(INPUT, size).set(input.subarray(at, at + size));
        wasm.morlen_js_set_input(size);
        const status = this.#decode(0, size, emit);
        if (status === STREAM_END) {
          // The rest of the input, past this piece too, goes to unusedData.
          this.#conclude(input.subarray(at + wasm.morlen_js_input_pos()));
          this.#bytesIn += length - at;
        } else {
          this.#bytesIn += size;
        }
        at += size;
        deliver();
      }
    });
  }

  finish(onOutput) {
    this.#inputEnded = true;
    return withOutput(onOutput, (emit) => {
      if (this.#end !== null) {
        return;
      }
      wasm.morlen_js_set_input(0);
      this.#decode(1, 0, emit);
      this.#conclude(new Uint8Array(0));
    });
  }

  // Decodes the input buffer's bytes until they are all taken and the output has room left, or
  // the stream has ended; with inputEnded, until the end.
  #decode(inputEnded, size, emit) {
    let status;
    do {
      status = check(wasm.morlen_js_decompress(this.#context, inputEnded));
      this.#bytesOut += wasm.morlen_js_output_pos();
      takeOutput(emit);
    } while (
      status === OK &&
      (inputEnded || wasm.morlen_js_output_pos() === BUFFER_SIZE || wasm.morlen_js_input_pos() < size)
    );
    return status;
  }

  // The stream has ended: records how, with the bytes past it (those the context took in earlier
  // calls, then the rest of the caller's piece), and releases the context.
  #conclude(rest) {
    check(wasm.morlen_js_end(this.#context));
    const streamSize = wasm.morlen_js_end_stream_size();
    this.#end = {
      kind: END_KINDS[wasm.morlen_js_end_kind()],
      streamSize,
      // The input's bytes that belong to the stream; those past it are counted from #unused, to
      // which later pushes add.
      taken: Math.min(wasm.morlen_js_end_input_size(), streamSize),
      outputSize: wasm.morlen_js_end_output_size(),
    };
    const overread = wasm.morlen_js_end_overread_size();
    if (overread > 0) {
      this.#unused.add(memory(wasm.morlen_js_end_overread(), overread).slice());
    }
    if (rest.length > 0) {
      this.#unused.add(rest.slice());
    }
    releaseContext(this, this.#context, wasm.morlen_decompressor_free);
  }
}

/** The whole stream of `data`. */
export function compress(data) {
  const compressor = new Compressor();
  const pieces = new Pieces();
  compressor.push(data, (piece) => pieces.add(piece));
  compressor.finish((piece) => pieces.add(piece));
  return pieces.join();
}

/**
 * The bytes of the one stream that `data` must hold exactly. A MorlenError with status
 * 'MORLEN_END_PAST_INPUT' when the stream's end lies past the data (cut short or damaged), or
 * 'MORLEN_END_BEFORE_INPUT_END' when bytes follow it (damaged, or other data after it); `end`
 * then says where it ended.
 */
export function decompress(data) {
  const decompressor = new Decompressor();
  const pieces = new Pieces();
  decompressor.push(data, (piece) => pieces.add(piece));
  decompressor.finish((piece) => pieces.add(piece));
  const end = decompressor.end;
  if (end.kind !== 'MORLEN_END_AT_INPUT_END') {
    throw endError(end);
  }
  return pieces.join();
}

/**
 * A TransformStream of bytes to their stream, shaped like the platform's CompressionStream:
 * `readable` and `writable`; chunks are BufferSources.
 */
export class CompressionStream extends TransformStream {
  constructor(format) {
    refuseFormat(format);
    const compressor = new Compressor();
    super({
      transform(chunk, controller) {
        compressor.push(chunk, (piece) => controller.enqueue(piece));
      },
      flush(controller) {
        compressor.finish((piece) => controller.enqueue(piece));
      },
    });
  }
}

/**
 * A TransformStream of a stream to its bytes, shaped like the platform's DecompressionStream.
 * Like it, it errors (a MorlenError) when the input ends before the stream does and when bytes
 * follow the stream's end; with { strict: false } it passes both, and `ended` resolves to how
 * the stream ended (see Decompressor.end) either way.
 */
export class DecompressionStream extends TransformStream {
  constructor(options) {
    const strict = strictOption(options);
    const decompressor = new Decompressor();
    let settle;
    const ended = new Promise((resolve, reject) => {
      settle = { resolve, reject };
    });
    ended.catch(() => {}); // a caller that does not ask should see no unhandled rejection
    super({
      transform(chunk, controller) {
        try {
          decompressor.push(chunk, (piece) => controller.enqueue(piece));
          if (decompressor.ended) {
            checkEnd(decompressor.end, strict);
          }
        } catch (error) {
          settle.reject(error);
          throw error;
        }
      },
      flush(controller) {
        try {
          decompressor.finish((piece) => controller.enqueue(piece));
          checkEnd(decompressor.end, strict);
          settle.resolve(decompressor.end);
        } catch (error) {
          settle.reject(error);
          throw error;
        }
      },
    });
    // Either side given up (readable.cancel(), writable.abort()) errors the stream with the
    // reason, and `ended` with it. Not every platform tells a transformer so (chromium does not
    // call its cancel), so the two sides are streams of the package's own over the transform's.
    const giveUp = (reason) => settle.reject(reason ?? new DOMException('morlen: the stream was cancelled', 'AbortError'));
    const reader = super.readable.getReader();
    const writer = super.writable.getWriter();
    const readable = new ReadableStream(
      {
        async pull(controller) {
          const { value, done } = await reader.read();
          if (done) {
            controller.close();
          } else {
            controller.enqueue(value);
          }
        },
        cancel(reason) {
          giveUp(reason);
          return reader.cancel(reason);
        },
      },
      { highWaterMark: 0 },
    );
    const writable = new WritableStream({
      write: (chunk) => writer.write(chunk),
      close: () => writer.close(),
      abort(reason) {
        giveUp(reason);
        return writer.abort(reason);
      },
    });
    Object.defineProperties(this, {
      readable: { value: readable, enumerable: true },
      writable: { value: writable, enumerable: true },
    });
    /** Resolves to how the stream ended once the input has ended (see Decompressor.end). */
    this.ended = ended;
  }
}
