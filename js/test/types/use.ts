// SPDX-License-Identifier: MIT
// The package's types as a strict TypeScript program uses them (js/test.sh compiles it): the
// outputs go to the platform's own APIs as they are, and what the types refuse is refused.
import {
  compress,
  decompress,
  Compressor,
  Decompressor,
  CompressionStream,
  DecompressionStream,
  MorlenError,
  describeEnd,
  version,
  type StreamEnd,
} from 'morlen';
import { createCompress, createDecompress } from 'morlen/node';

export async function platform(data: Uint8Array, blob: Blob): Promise<void> {
  const stream = compress(data);
  new Blob([stream, decompress(stream)]);
  await crypto.subtle.digest('SHA-256', stream);
  await crypto.subtle.digest('SHA-256', decompress(new DataView(stream.buffer)));
  const back: ReadableStream<Uint8Array<ArrayBuffer>> = blob
    .stream()
    .pipeThrough(new CompressionStream())
    .pipeThrough(new DecompressionStream({ strict: false }));
  await new Response(back).arrayBuffer();
  // The platform's own streams and morlen's chained either way.
  blob.stream().pipeThrough(new CompressionStream()).pipeThrough(new globalThis.CompressionStream('gzip'));
  blob.stream().pipeThrough(new globalThis.DecompressionStream('gzip')).pipeThrough(new DecompressionStream());

  const compressor = new Compressor();
  const pieces: Uint8Array<ArrayBuffer>[] = [compressor.push(data)];
  compressor.finish((piece) => pieces.push(piece));
  new Blob(pieces);
  const decompressor = new Decompressor();
  const none: undefined = decompressor.push(stream, (piece) => new Blob([piece]));
  new Blob([decompressor.finish(), decompressor.unusedData]);
  const end: StreamEnd | null = decompressor.end;
  const sentence: string | null = end === null ? null : describeEnd(end);
  const ended: StreamEnd = await new DecompressionStream().ended;
  console.log(none, sentence, ended.kind, version.split('.'));
}

export function errors(error: unknown): string | undefined {
  const made = new MorlenError('morlen: a test', 'MORLEN_ERROR_STREAM_ENDED', -4);
  const alsoMade = new MorlenError('morlen: an end', 'MORLEN_END_PAST_INPUT', 1, {
    kind: 'MORLEN_END_PAST_INPUT',
    streamSize: 9,
    inputSize: 5,
    outputSize: 1,
  });
  console.log(made.code.startsWith('MORLEN_'), made.errno, alsoMade.end?.kind, made.status);
  if (error instanceof MorlenError) {
    const code: string = error.code;
    const errno: number | undefined = error.errno;
    return `${code} ${errno}`;
  }
  return undefined;
}

export function refused(data: Uint8Array): void {
  // @ts-expect-error: the streams take no format
  new CompressionStream('gzip');
  // @ts-expect-error: an options object, not a format
  new DecompressionStream('deflate');
  // @ts-expect-error: text is not bytes
  compress('text');
  // @ts-expect-error: the outputs are read-only facts of the stream
  new Compressor().bytesIn = 1;
  // @ts-expect-error: the internal names are not exported
  import('morlen').then((module) => module._moduleMemorySize);
  createCompress({ highWaterMark: 1 }).end(data);
  createDecompress({ strict: false }).on('streamend', (end: StreamEnd) => end.outputSize);
}
