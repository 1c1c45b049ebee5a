// SPDX-License-Identifier: MIT
// The 0.1 forms of the streaming calls whose contract changed, under node MORLEN_0 of the shared
// library, for the programs built against 0.1: those calls return MORLEN_NO_PROGRESS since 0.2.0
// (node MORLEN_0.2, the default that programs built now record), where 0.1 returned MORLEN_OK.
// Everything else they do is the same call's. Only the shared library on ELF targets has symbol
// versions: CMake builds this file into it alone, with MORLEN_SYMBOL_VERSIONS; the static library
// and the WebAssembly module leave it out, the Python module's build compiles it to nothing, and
// they have the current forms only.
#include "morlen.h"

#if defined(MORLEN_SYMBOL_VERSIONS) && defined(__ELF__)

namespace {

morlen_status as_in_0_1(morlen_status status) {
  return status == MORLEN_NO_PROGRESS ? MORLEN_OK : status;
}

}  // namespace

extern "C" {

MORLEN_API morlen_status morlen_compress_stream_0_1(morlen_compressor* compressor,
                                                    morlen_output* out, morlen_input* in) {
  return as_in_0_1(morlen_compress_stream(compressor, out, in));
}

MORLEN_API morlen_status morlen_compress_finish_0_1(morlen_compressor* compressor,
                                                    morlen_output* out) {
  return as_in_0_1(morlen_compress_finish(compressor, out));
}

MORLEN_API morlen_status morlen_decompress_stream_0_1(morlen_decompressor* decompressor,
                                                      morlen_output* out, morlen_input* in,
                                                      int input_ended) {
  return as_in_0_1(morlen_decompress_stream(decompressor, out, in, input_ended));
}

}  // extern "C"

// The names of the 0.1 forms in the library's dynamic symbol table; their own names stay local
// (cmake/morlen.map).
__asm__(".symver morlen_compress_stream_0_1, morlen_compress_stream@MORLEN_0");
__asm__(".symver morlen_compress_finish_0_1, morlen_compress_finish@MORLEN_0");
__asm__(".symver morlen_decompress_stream_0_1, morlen_decompress_stream@MORLEN_0");

#endif
