// SPDX-License-Identifier: MIT
// What morlen.js and node.js share: the error class, the words for a stream's end, and the checks
// of the streams' arguments. Not part of the package's interface (morlen.js exports the first
// two).

// The names of morlen_end_kind, in the order of their values.
export const END_KINDS = ['MORLEN_END_AT_INPUT_END', 'MORLEN_END_PAST_INPUT', 'MORLEN_END_BEFORE_INPUT_END'];

/**
 * A failure. `code` is the C library's name for it (a morlen_status name such as
 * 'MORLEN_ERROR_STREAM_ENDED', or, for a stream that did not end where its input did, the
 * morlen_end_kind name, with `end`), as Node's errors name theirs; `errno` is that name's value
 * in C. `status` is the same name as `code`.
 */
export class MorlenError extends Error {
  constructor(message, code, errno, end) {
    super(message);
    this.name = 'MorlenError';
    this.code = code;
    this.errno = errno;
    this.status = code;
    if (end !== undefined) {
      this.end = end;
    }
  }
}

/**
 * A sentence saying what is wrong with a stream's end, in the command's words, or null when the
 * stream ends where its input does.
 */
export function describeEnd(end) {
  switch (end.kind) {
    case 'MORLEN_END_PAST_INPUT':
      return 'the input ends before the stream does (cut short or damaged: the output is likely incomplete or wrong)';
    case 'MORLEN_END_BEFORE_INPUT_END': {
      const following = end.inputSize - end.streamSize;
      return `the stream ended ${following} byte${following === 1 ? '' : 's'} before the end of the input (damaged, or other data follows the stream)`;
    }
    default:
      return null;
  }
}

export function endError(end) {
  return new MorlenError(`morlen: ${describeEnd(end)}`, end.kind, END_KINDS.indexOf(end.kind), end);
}

// The strict streams' check of an end: an error unless the stream ended where its input did.
export function checkEnd(end, strict) {
  if (strict && end.kind !== 'MORLEN_END_AT_INPUT_END') {
    throw endError(end);
  }
}

// A stream's options are an object (or nothing), never a format's name, so that code written for
// the platform's DecompressionStream('deflate') fails instead of reading another format.
export function checkOptions(options) {
  if (options !== undefined && options !== null && typeof options !== 'object') {
    throw new TypeError('morlen: the options must be an object; morlen streams have no format argument');
  }
}

// The `strict` of a decompressing stream's options.
export function strictOption(options) {
  checkOptions(options);
  const strict = options?.strict ?? true;
  if (typeof strict !== 'boolean') {
    throw new TypeError('morlen: options.strict must be a boolean');
  }
  return strict;
}

// A compressing stream takes no format argument (see strictOption); undefined is as none.
export function refuseFormat(format) {
  if (format !== undefined) {
    throw new TypeError('morlen: CompressionStream takes no format argument: it makes morlen streams only');
  }
}
