/* SPDX-License-Identifier: MIT */
/*
 * _morlen: the CPython binding of libmorlen (include/morlen.h). The package `morlen`
 * (python/morlen/__init__.py) builds the public interface, the file class among it, on this.
 *
 * Written against the CPython C API rather than a binding generator: the library is a C library,
 * the binding is four calls deep, and so it needs nothing beyond Python's own headers to build,
 * for whichever Python builds it.
 *
 * Every call that codes more than a few KiB releases the GIL while the coder runs, so threads
 * that each use their own objects code in parallel. An object's context must never be used by two
 * threads at once, so each object holds a lock (as the bz2 and lzma objects do).
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include "morlen.h"

/* Calls that may code fewer bytes than this keep the GIL: giving it up and taking it back can
 * cost more than coding a few KiB. */
#define RELEASE_GIL_BYTES 4096

/* ---- Module state ------------------------------------------------------------------------- */

typedef struct {
  PyObject* error; /* morlen.MorlenError, a ValueError */
  PyTypeObject* compressor_type;
  PyTypeObject* decompressor_type;
} module_state;

static module_state* state_of_module(PyObject* module) {
  return (module_state*)PyModule_GetState(module);
}

/* Raises MorlenError for a status that the binding did not expect: a fault in the binding or the
 * library, never bad data (any input decodes to something). */
static PyObject* raise_status(module_state* state, morlen_status status) {
  PyErr_Format(state->error, "%s: %s", morlen_error_name(status), morlen_error_describe(status));
  return NULL;
}

static PyObject* raise_truncated(void) {
  PyErr_SetString(PyExc_EOFError,
                  "Compressed data ended before the end-of-stream marker was reached");
  return NULL;
}

/* ---- Output that grows ------------------------------------------------------------------- */

/* A bytes object filled from its start; grown by half as much again when full, up to `limit`,
 * and cut to its length at the end. */
typedef struct {
  PyObject* bytes;
  morlen_output out;
  size_t limit;
} growing_output;

static int output_start(growing_output* output, size_t first, size_t limit) {
  if (first > limit) {
    first = limit;
  }
  if (first > (size_t)PY_SSIZE_T_MAX) {
    first = (size_t)PY_SSIZE_T_MAX;
  }
  output->bytes = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)first);
  if (output->bytes == NULL) {
    return -1;
  }
  output->out.data = PyBytes_AS_STRING(output->bytes);
  output->out.size = first;
  output->out.pos = 0;
  output->limit = limit;
  return 0;
}

static int output_full(const growing_output* output) {
  return output->out.pos == output->out.size;
}

static int output_at_limit(const growing_output* output) {
  return output->out.size >= output->limit;
}

/* Grows a full output that is short of its limit; with the GIL held. */
static int output_grow(growing_output* output) {
  size_t size = output->out.size;
  size_t grown = size + size / 2 + 4096;
  if (grown < size || grown > output->limit) {
    grown = output->limit;
  }
  if (grown > (size_t)PY_SSIZE_T_MAX) {
    grown = (size_t)PY_SSIZE_T_MAX;
  }
  if (grown <= size) {
    PyErr_NoMemory();
    return -1;
  }
  if (_PyBytes_Resize(&output->bytes, (Py_ssize_t)grown) < 0) {
    return -1;
  }
  output->out.data = PyBytes_AS_STRING(output->bytes);
  output->out.size = grown;
  return 0;
}

static PyObject* output_finish(growing_output* output) {
  if (output->out.pos != output->out.size &&
      _PyBytes_Resize(&output->bytes, (Py_ssize_t)output->out.pos) < 0) {
    return NULL;
  }
  PyObject* bytes = output->bytes;
  output->bytes = NULL;
  return bytes;
}

static void output_discard(growing_output* output) {
  Py_CLEAR(output->bytes);
}

/* ---- Coding steps -------------------------------------------------------------------------- */

static int worth_releasing_gil(const morlen_input* in, const morlen_output* out) {
  return (in->size - in->pos) + (out->size - out->pos) >= RELEASE_GIL_BYTES;
}

/* Compresses all of `in` into `output`, growing it as needed; with the GIL held on entry and on
 * return. */
static morlen_status compress_all(morlen_compressor* compressor, growing_output* output,
                                  morlen_input* in, int* python_error) {
  *python_error = 0;
  for (;;) {
    morlen_status status = MORLEN_OK;
    if (worth_releasing_gil(in, &output->out)) {
      PyThreadState* thread = PyEval_SaveThread();
      status = morlen_compress_stream(compressor, &output->out, in);
      PyEval_RestoreThread(thread);
    } else {
      status = morlen_compress_stream(compressor, &output->out, in);
    }
    if (status == MORLEN_NO_PROGRESS) {
      status = MORLEN_OK; /* no input, or no room: the room grows below */
    }
    if (status != MORLEN_OK || in->pos == in->size) {
      return status;
    }
    if (output_grow(output) < 0) {
      *python_error = 1;
      return MORLEN_OK;
    }
  }
}

static morlen_status finish_all(morlen_compressor* compressor, growing_output* output,
                                int* python_error) {
  *python_error = 0;
  for (;;) {
    const morlen_status status = morlen_compress_finish(compressor, &output->out);
    if (status != MORLEN_OK && status != MORLEN_NO_PROGRESS) {
      return status;
    }
    if (output_grow(output) < 0) {
      *python_error = 1;
      return MORLEN_OK;
    }
  }
}

/* Decodes `in` into `output` until the stream ends, the input is used up (with room to spare in
 * the output, so that every byte the input determines is out), or the output is full at its
 * limit. Returns MORLEN_OK or MORLEN_STREAM_END, or an error status. */
static morlen_status decompress_some(morlen_decompressor* decompressor, growing_output* output,
                                     morlen_input* in, int input_ended, int* python_error) {
  *python_error = 0;
  for (;;) {
    morlen_status status = MORLEN_OK;
    if (worth_releasing_gil(in, &output->out)) {
      PyThreadState* thread = PyEval_SaveThread();
      status = morlen_decompress_stream(decompressor, &output->out, in, input_ended);
      PyEval_RestoreThread(thread);
    } else {
      status = morlen_decompress_stream(decompressor, &output->out, in, input_ended);
    }
    if (status == MORLEN_NO_PROGRESS) {
      status = MORLEN_OK; /* no room (a limit of 0), or no input that settles a byte */
    }
    if (status != MORLEN_OK) {
      return status;
    }
    if (!output_full(output)) {
      return MORLEN_OK; /* input used up, all its bytes out */
    }
    if (output_at_limit(output)) {
      return MORLEN_OK;
    }
    if (output_grow(output) < 0) {
      *python_error = 1;
      return MORLEN_OK;
    }
  }
}

/* A first guess at the decoded size: most data that this format suits shrinks to between a half
 * and a fifth. */
static size_t decoded_size_guess(size_t compressed) {
  const size_t guess = compressed > SIZE_MAX / 4 ? SIZE_MAX : compressed * 4;
  return guess < 1024 ? 1024 : guess;
}

static size_t compressed_size_guess(size_t n) {
  /* Data that does not shrink grows by a fraction of a per cent; 64 covers the end of a stream
   * and the bytes that may wait in the context. */
  const size_t slack = n / 16 + 64;
  return n > SIZE_MAX - slack ? SIZE_MAX : n + slack;
}

/* ---- One-shot calls ------------------------------------------------------------------------ */

PyDoc_STRVAR(compress_doc,
             "compress(data)\n--\n\n"
             "Compress data (any object with the buffer protocol) into one morlen stream.\n\n"
             "The result is byte for byte what the command `morlen c` writes for the same\n"
             "bytes. For incremental compression, use a MorlenCompressor.");

/* data may be given by keyword, as bz2's and lzma's functions take it. */
static PyObject* morlen_compress_function(PyObject* module, PyObject* args, PyObject* kwargs) {
  module_state* state = state_of_module(module);
  static char* keywords[] = {"data", NULL};
  Py_buffer view;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*:compress", keywords, &view)) {
    return NULL;
  }
  morlen_compressor* compressor = morlen_compressor_create();
  if (compressor == NULL) {
    PyBuffer_Release(&view);
    return PyErr_NoMemory();
  }
  growing_output output;
  PyObject* result = NULL;
  if (output_start(&output, compressed_size_guess((size_t)view.len), SIZE_MAX) == 0) {
    morlen_input in = {view.buf, (size_t)view.len, 0};
    int python_error = 0;
    morlen_status status = compress_all(compressor, &output, &in, &python_error);
    if (!python_error && status == MORLEN_OK) {
      status = finish_all(compressor, &output, &python_error);
    }
    if (python_error) {
      output_discard(&output);
    } else if (status != MORLEN_STREAM_END) {
      output_discard(&output);
      raise_status(state, status);
    } else {
      result = output_finish(&output);
    }
  }
  morlen_compressor_free(compressor);
  PyBuffer_Release(&view);
  return result;
}

PyDoc_STRVAR(decompress_doc,
             "decompress(data)\n--\n\n"
             "Decompress data, which must hold exactly one morlen stream, and return the bytes.\n\n"
             "Raises EOFError when the stream's end lies past the end of data (the data was cut\n"
             "short or damaged), and MorlenError when bytes follow the stream's end (damaged\n"
             "data, or other data after the stream; the message says how many). For a stream\n"
             "followed by other data, use a MorlenDecompressor, which keeps them in unused_data.");

/* data may be given by keyword, as bz2's and lzma's functions take it. */
static PyObject* morlen_decompress_function(PyObject* module, PyObject* args, PyObject* kwargs) {
  module_state* state = state_of_module(module);
  static char* keywords[] = {"data", NULL};
  Py_buffer view;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*:decompress", keywords, &view)) {
    return NULL;
  }
  morlen_decompressor* decompressor = morlen_decompressor_create();
  if (decompressor == NULL) {
    PyBuffer_Release(&view);
    return PyErr_NoMemory();
  }
  growing_output output;
  PyObject* result = NULL;
  if (output_start(&output, decoded_size_guess((size_t)view.len), SIZE_MAX) == 0) {
    morlen_input in = {view.buf, (size_t)view.len, 0};
    int python_error = 0;
    morlen_status status = MORLEN_OK;
    /* With the input ended, only a full output stops the decoder short of the end. */
    while (!python_error && status == MORLEN_OK) {
      status = decompress_some(decompressor, &output, &in, 1, &python_error);
    }
    morlen_stream_end end;
    if (python_error) {
      output_discard(&output);
    } else if (status != MORLEN_STREAM_END ||
               (status = morlen_decompressor_end(decompressor, &end)) != MORLEN_OK) {
      output_discard(&output);
      raise_status(state, status);
    } else if (end.kind == MORLEN_END_PAST_INPUT) {
      output_discard(&output);
      raise_truncated();
    } else if (end.stream_size < (uint64_t)view.len) {
      output_discard(&output);
      const unsigned long long left = (unsigned long long)view.len - end.stream_size;
      PyErr_Format(state->error,
                   "%llu byte%s follow%s the end of the stream at offset %llu (damaged data, or "
                   "other data after the stream)",
                   left, left == 1 ? "" : "s", left == 1 ? "s" : "",
                   (unsigned long long)end.stream_size);
    } else {
      result = output_finish(&output);
    }
  }
  morlen_decompressor_free(decompressor);
  PyBuffer_Release(&view);
  return result;
}

/* ---- Locks --------------------------------------------------------------------------------- */

/* Takes the object's lock, waiting for it without the GIL if another thread holds it. */
static void take_lock(PyThread_type_lock lock) {
  if (!PyThread_acquire_lock(lock, NOWAIT_LOCK)) {
    PyThreadState* thread = PyEval_SaveThread();
    PyThread_acquire_lock(lock, WAIT_LOCK);
    PyEval_RestoreThread(thread);
  }
}

static int no_arguments(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) != 0 || (kwargs != NULL && PyDict_GET_SIZE(kwargs) != 0)) {
    PyErr_Format(PyExc_TypeError, "%s() takes no arguments", type->tp_name);
    return 0;
  }
  return 1;
}

/* ---- MorlenCompressor ---------------------------------------------------------------------- */

typedef struct {
  PyObject base;
  morlen_compressor* context;
  PyThread_type_lock lock;
  bool flushed;
} compressor_object;

PyDoc_STRVAR(compressor_doc,
             "MorlenCompressor()\n--\n\n"
             "Create a compressor object for compressing data incrementally.\n\n"
             "Feed it with compress(), then call flush() once to end the stream; the\n"
             "concatenation of all the results is one morlen stream. For one-shot\n"
             "compression, use the compress() function instead.");

static PyObject* compressor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (!no_arguments(type, args, kwargs)) {
    return NULL;
  }
  compressor_object* self = (compressor_object*)type->tp_alloc(type, 0);
  if (self == NULL) {
    return NULL;
  }
  self->context = morlen_compressor_create();
  self->lock = PyThread_allocate_lock();
  if (self->context == NULL || self->lock == NULL) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  return (PyObject*)self;
}

static void compressor_dealloc(compressor_object* self) {
  PyTypeObject* type = Py_TYPE(self);
  morlen_compressor_free(self->context);
  if (self->lock != NULL) {
    PyThread_free_lock(self->lock);
  }
  type->tp_free((PyObject*)self);
  Py_DECREF(type);
}

static module_state* state_of_object(PyObject* self) {
  return (module_state*)PyType_GetModuleState(Py_TYPE(self));
}

PyDoc_STRVAR(compressor_compress_doc,
             "compress($self, data, /)\n--\n\n"
             "Compress data (any object with the buffer protocol), returning the stream bytes\n"
             "that are final so far, possibly none. Append them to the results of earlier\n"
             "calls; call flush() when the input has ended.");

static PyObject* compressor_compress(compressor_object* self, PyObject* data) {
  Py_buffer view;
  if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) < 0) {
    return NULL;
  }
  PyObject* result = NULL;
  take_lock(self->lock);
  if (self->flushed) {
    PyErr_SetString(PyExc_ValueError, "Compressor has been flushed");
  } else {
    growing_output output;
    if (output_start(&output, compressed_size_guess((size_t)view.len), SIZE_MAX) == 0) {
      morlen_input in = {view.buf, (size_t)view.len, 0};
      int python_error = 0;
      const morlen_status status = compress_all(self->context, &output, &in, &python_error);
      if (python_error) {
        output_discard(&output);
      } else if (status != MORLEN_OK) {
        output_discard(&output);
        raise_status(state_of_object((PyObject*)self), status);
      } else {
        result = output_finish(&output);
      }
    }
  }
  PyThread_release_lock(self->lock);
  PyBuffer_Release(&view);
  return result;
}

PyDoc_STRVAR(compressor_flush_doc,
             "flush($self, /)\n--\n\n"
             "End the stream and return its last bytes. The compressor cannot be used\n"
             "after this call.");

static PyObject* compressor_flush(compressor_object* self, PyObject* Py_UNUSED(ignored)) {
  PyObject* result = NULL;
  take_lock(self->lock);
  if (self->flushed) {
    PyErr_SetString(PyExc_ValueError, "Repeated call to flush()");
  } else {
    growing_output output;
    if (output_start(&output, 64, SIZE_MAX) == 0) {
      int python_error = 0;
      const morlen_status status = finish_all(self->context, &output, &python_error);
      if (python_error) {
        output_discard(&output);
      } else if (status != MORLEN_STREAM_END) {
        output_discard(&output);
        raise_status(state_of_object((PyObject*)self), status);
      } else {
        self->flushed = true;
        result = output_finish(&output);
      }
    }
  }
  PyThread_release_lock(self->lock);
  return result;
}

static PyMethodDef compressor_methods[] = {
    {"compress", (PyCFunction)compressor_compress, METH_O, compressor_compress_doc},
    {"flush", (PyCFunction)compressor_flush, METH_NOARGS, compressor_flush_doc},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot compressor_slots[] = {
    {Py_tp_new, compressor_new},
    {Py_tp_dealloc, compressor_dealloc},
    {Py_tp_methods, compressor_methods},
    {Py_tp_doc, (void*)compressor_doc},
    {0, NULL},
};

static PyType_Spec compressor_type_definition = {
    .name = "morlen.MorlenCompressor",
    .basicsize = sizeof(compressor_object),
    .flags = Py_TPFLAGS_DEFAULT,
    .slots = compressor_slots,
};

/* ---- MorlenDecompressor -------------------------------------------------------------------- */

typedef struct {
  PyObject base;
  morlen_decompressor* context;
  PyThread_type_lock lock;
  /* Input taken from the caller but not yet given to the context: the rest of a buffer that
   * max_length stopped. */
  unsigned char* held;
  size_t held_size;
  PyObject* unused_data;
  bool eof;
  bool needs_input;
  bool input_ended; /* flush() was called */
  bool truncated;   /* ... and found the stream's end past the input */
} decompressor_object;

PyDoc_STRVAR(decompressor_doc,
             "MorlenDecompressor()\n--\n\n"
             "Create a decompressor object for decompressing one stream incrementally.\n\n"
             "It decodes one stream: feed it with decompress(data, max_length=-1) and, when the\n"
             "input has ended, call flush(). Once eof is true, the bytes that followed the\n"
             "stream are in unused_data. For one-shot decompression, use decompress().");

static PyObject* decompressor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (!no_arguments(type, args, kwargs)) {
    return NULL;
  }
  decompressor_object* self = (decompressor_object*)type->tp_alloc(type, 0);
  if (self == NULL) {
    return NULL;
  }
  self->needs_input = true;
  self->unused_data = PyBytes_FromStringAndSize(NULL, 0);
  self->context = morlen_decompressor_create();
  self->lock = PyThread_allocate_lock();
  if (self->unused_data == NULL) {
    Py_DECREF(self);
    return NULL;
  }
  if (self->context == NULL || self->lock == NULL) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  return (PyObject*)self;
}

static void decompressor_dealloc(decompressor_object* self) {
  PyTypeObject* type = Py_TYPE(self);
  morlen_decompressor_free(self->context);
  if (self->lock != NULL) {
    PyThread_free_lock(self->lock);
  }
  PyMem_Free(self->held);
  Py_XDECREF(self->unused_data);
  type->tp_free((PyObject*)self);
  Py_DECREF(type);
}

/* Keeps in[pos, size) for the next call; `in` may point into self->held itself. */
static int hold_rest(decompressor_object* self, const morlen_input* in) {
  const size_t rest = in->size - in->pos;
  const unsigned char* from = (const unsigned char*)in->data + in->pos;
  if (rest == 0) {
    PyMem_Free(self->held);
    self->held = NULL;
    self->held_size = 0;
    return 0;
  }
  if (in->data == self->held) {
    memmove(self->held, from, rest);
  } else {
    unsigned char* held = PyMem_Malloc(rest);
    if (held == NULL) {
      PyErr_NoMemory();
      return -1;
    }
    memcpy(held, from, rest);
    PyMem_Free(self->held);
    self->held = held;
  }
  self->held_size = rest;
  return 0;
}

/* After MORLEN_STREAM_END: the bytes past the stream become unused_data (the context keeps
 * those it took in earlier calls), or, when its end lies past the input, the stream is cut. */
static int conclude_stream(decompressor_object* self, const morlen_input* in) {
  morlen_stream_end end;
  const morlen_status status = morlen_decompressor_end(self->context, &end);
  if (status != MORLEN_OK) {
    raise_status(state_of_object((PyObject*)self), status);
    return -1;
  }
  if (end.kind == MORLEN_END_PAST_INPUT) {
    self->truncated = true;
  } else {
    self->eof = true;
  }
  const size_t rest = in->size - in->pos;
  PyObject* unused = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)(end.overread_size + rest));
  if (unused == NULL) {
    return -1;
  }
  if (end.overread_size > 0) {
    memcpy(PyBytes_AS_STRING(unused), end.overread, end.overread_size);
  }
  if (rest > 0) {
    memcpy(PyBytes_AS_STRING(unused) + end.overread_size, (const char*)in->data + in->pos, rest);
  }
  Py_SETREF(self->unused_data, unused);
  PyMem_Free(self->held);
  self->held = NULL;
  self->held_size = 0;
  return 0;
}

/* needs_input: false at the end, and when the output filled: then input may be held (the context
 * takes all the input unless the output fills), or the context may have more to give. */
static void update_flags(decompressor_object* self, bool output_full_at_limit) {
  const bool ended = self->eof || self->truncated;
  /* A decompressor that has been given nothing has nothing to give (bz2's answer after
   * decompress(b'', 0)). */
  uint64_t taken = 0;
  morlen_decompressor_totals(self->context, &taken, NULL);
  const bool may_have_more = self->held_size > 0 || taken > 0;
  self->needs_input = !ended && !(output_full_at_limit && may_have_more);
}

static PyObject* decompress_locked(decompressor_object* self, Py_buffer* view,
                                   Py_ssize_t max_length) {
  if (self->truncated) {
    return raise_truncated();
  }
  if (self->eof) {
    PyErr_SetString(PyExc_EOFError, "End of stream already reached");
    return NULL;
  }
  morlen_input in = {view->buf, (size_t)view->len, 0};
  if (self->held_size > 0 && view->len > 0) {
    if ((size_t)view->len > SIZE_MAX - self->held_size) {
      return PyErr_NoMemory();
    }
    unsigned char* held = PyMem_Realloc(self->held, self->held_size + (size_t)view->len);
    if (held == NULL) {
      return PyErr_NoMemory();
    }
    memcpy(held + self->held_size, view->buf, (size_t)view->len);
    self->held = held;
    self->held_size += (size_t)view->len;
  }
  if (self->held_size > 0) {
    in.data = self->held;
    in.size = self->held_size;
  }

  const size_t limit = max_length < 0 ? SIZE_MAX : (size_t)max_length;
  growing_output output;
  if (output_start(&output, decoded_size_guess(in.size), limit) < 0) {
    return NULL;
  }
  int python_error = 0;
  const morlen_status status =
      decompress_some(self->context, &output, &in, self->input_ended, &python_error);
  if (python_error) {
    output_discard(&output);
    return NULL;
  }
  if (status == MORLEN_STREAM_END) {
    if (conclude_stream(self, &in) < 0) {
      output_discard(&output);
      return NULL;
    }
  } else if (status != MORLEN_OK) {
    output_discard(&output);
    return raise_status(state_of_object((PyObject*)self), status);
  } else if (hold_rest(self, &in) < 0) {
    output_discard(&output);
    return NULL;
  }
  update_flags(self, output_full(&output) && output_at_limit(&output));
  return output_finish(&output);
}

PyDoc_STRVAR(
    decompressor_decompress_doc,
    "decompress($self, /, data, max_length=-1)\n--\n\n"
    "Decompress data (any object with the buffer protocol), returning the bytes that\n"
    "the input given so far determines.\n\n"
    "If max_length is non-negative, at most max_length bytes are returned; the input that\n"
    "was not used yet is kept, needs_input is then false, and later calls with b'' return\n"
    "more. Once the stream's end has been reached (eof), the bytes after it are in\n"
    "unused_data, and further calls raise EOFError.");

static PyObject* decompressor_decompress(decompressor_object* self, PyObject* args,
                                         PyObject* kwargs) {
  static char* keywords[] = {"data", "max_length", NULL};
  Py_buffer view;
  Py_ssize_t max_length = -1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|n:decompress", keywords, &view, &max_length)) {
    return NULL;
  }
  take_lock(self->lock);
  PyObject* result = decompress_locked(self, &view, max_length);
  PyThread_release_lock(self->lock);
  PyBuffer_Release(&view);
  return result;
}

PyDoc_STRVAR(
    decompressor_flush_doc,
    "flush($self, /)\n--\n\n"
    "Say that the input has ended and return the rest of the decoded bytes.\n\n"
    "The decoder finds a stream's end with the three bytes that follow it, zeros where the\n"
    "input has ended; so when the input ends right after the stream, eof becomes true only\n"
    "with this call (zlib's decompressor objects have the same call). Raises EOFError if\n"
    "the stream's end lies past the input (cut short or damaged). No input may follow.\n"
    "Returns b'' once eof is true.");

static PyObject* decompressor_flush(decompressor_object* self, PyObject* Py_UNUSED(ignored)) {
  PyObject* result = NULL;
  take_lock(self->lock);
  if (self->eof) {
    result = PyBytes_FromStringAndSize(NULL, 0);
  } else if (self->truncated) {
    raise_truncated();
  } else {
    self->input_ended = true;
    Py_buffer empty;
    if (PyBuffer_FillInfo(&empty, NULL, (void*)"", 0, 1, PyBUF_SIMPLE) == 0) {
      result = decompress_locked(self, &empty, -1);
      if (result != NULL && self->truncated) {
        Py_CLEAR(result);
        raise_truncated();
      }
    }
  }
  PyThread_release_lock(self->lock);
  return result;
}

static PyObject* decompressor_get_eof(decompressor_object* self, void* Py_UNUSED(closure)) {
  return PyBool_FromLong(self->eof);
}

static PyObject* decompressor_get_needs_input(decompressor_object* self, void* Py_UNUSED(closure)) {
  return PyBool_FromLong(self->needs_input);
}

static PyObject* decompressor_get_unused_data(decompressor_object* self, void* Py_UNUSED(closure)) {
  take_lock(self->lock);
  PyObject* unused = Py_NewRef(self->unused_data);
  PyThread_release_lock(self->lock);
  return unused;
}

static PyMethodDef decompressor_methods[] = {
    {"decompress", (PyCFunction)(void (*)(void))decompressor_decompress,
     METH_VARARGS | METH_KEYWORDS, decompressor_decompress_doc},
    {"flush", (PyCFunction)decompressor_flush, METH_NOARGS, decompressor_flush_doc},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef decompressor_getset[] = {
    {"eof", (getter)decompressor_get_eof, NULL, "True once the end of the stream was reached.",
     NULL},
    {"needs_input", (getter)decompressor_get_needs_input, NULL,
     "False if decompress() can return more decoded bytes before it needs new input.", NULL},
    {"unused_data", (getter)decompressor_get_unused_data, NULL,
     "The bytes found after the end of the stream (empty before eof).", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyType_Slot decompressor_slots[] = {
    {Py_tp_new, decompressor_new},         {Py_tp_dealloc, decompressor_dealloc},
    {Py_tp_methods, decompressor_methods}, {Py_tp_getset, decompressor_getset},
    {Py_tp_doc, (void*)decompressor_doc},  {0, NULL},
};

static PyType_Spec decompressor_type_definition = {
    .name = "morlen.MorlenDecompressor",
    .basicsize = sizeof(decompressor_object),
    .flags = Py_TPFLAGS_DEFAULT,
    .slots = decompressor_slots,
};

/* ---- Module -------------------------------------------------------------------------------- */

PyDoc_STRVAR(library_version_doc,
             "library_version()\n--\n\n"
             "The version of libmorlen that this module runs on, as 'MAJOR.MINOR.PATCH'.");

static PyObject* morlen_library_version(PyObject* Py_UNUSED(module), PyObject* Py_UNUSED(ignored)) {
  return PyUnicode_FromString(morlen_version());
}

static PyMethodDef module_methods[] = {
    {"compress", (PyCFunction)(void (*)(void))morlen_compress_function,
     METH_VARARGS | METH_KEYWORDS, compress_doc},
    {"decompress", (PyCFunction)(void (*)(void))morlen_decompress_function,
     METH_VARARGS | METH_KEYWORDS, decompress_doc},
    {"library_version", morlen_library_version, METH_NOARGS, library_version_doc},
    {NULL, NULL, 0, NULL},
};

PyDoc_STRVAR(error_doc,
             "Raised for data that is not one whole morlen stream: bytes follow the stream's\n"
             "end in decompress(). A ValueError.");

static int module_exec(PyObject* module) {
  module_state* state = state_of_module(module);
  state->error = PyErr_NewExceptionWithDoc("morlen.MorlenError", error_doc, PyExc_ValueError, NULL);
  if (state->error == NULL || PyModule_AddObjectRef(module, "MorlenError", state->error) < 0) {
    return -1;
  }
  state->compressor_type =
      (PyTypeObject*)PyType_FromModuleAndSpec(module, &compressor_type_definition, NULL);
  if (state->compressor_type == NULL || PyModule_AddType(module, state->compressor_type) < 0) {
    return -1;
  }
  state->decompressor_type =
      (PyTypeObject*)PyType_FromModuleAndSpec(module, &decompressor_type_definition, NULL);
  if (state->decompressor_type == NULL || PyModule_AddType(module, state->decompressor_type) < 0) {
    return -1;
  }
  return 0;
}

static int module_traverse(PyObject* module, visitproc visit, void* arg) {
  module_state* state = state_of_module(module);
  Py_VISIT(state->error);
  Py_VISIT(state->compressor_type);
  Py_VISIT(state->decompressor_type);
  return 0;
}

static int module_clear(PyObject* module) {
  module_state* state = state_of_module(module);
  Py_CLEAR(state->error);
  Py_CLEAR(state->compressor_type);
  Py_CLEAR(state->decompressor_type);
  return 0;
}

static void module_free(void* module) {
  module_clear((PyObject*)module);
}

static PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, module_exec},
    {0, NULL},
};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    .m_name = "morlen._morlen",
    .m_doc = "The C part of the morlen package; use the package `morlen` instead.",
    .m_size = sizeof(module_state),
    .m_methods = module_methods,
    .m_slots = module_slots,
    .m_traverse = module_traverse,
    .m_clear = module_clear,
    .m_free = module_free,
};

PyMODINIT_FUNC PyInit__morlen(void) {
  return PyModuleDef_Init(&module_def);
}
