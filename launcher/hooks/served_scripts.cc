// The main script and the files require and do load, served from the
// archive's memory in place: perl reads them through a PerlIO layer over
// their bytes, with no file made for them. perl asks for such a file with
// PerlIO_openn (perl_parse for the script, require and do for each include
// candidate), wrapped by the linker's --wrap so that a file the archive
// serves never reaches open(): no memory file to make, fill and seal per
// module, where perl itself would open the module's file once.
//
// Only a file that can never become a DATA handle is served so: DATA is the
// stream perl read the file through, which the program reads on, seeks,
// stats or passes on by its descriptor. A file whose text may start a DATA
// section goes the way of every other open (file_calls.cc): a sealed memory
// file, an ordinary descriptor. See interpreter_hooks.h for the whole
// picture.
#include "platform/files.h"
#include "runtime/entry_lookup.h"
#include "runtime/open_script.h"
#include "runtime/opened_archive.h"
// perl.h (through hook_context.h) after our other headers: its macros
// (Move, Copy...) clash with ordinary C++ names.
#include "launcher/hooks/hook_context.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include <perliol.h>

extern "C" {
PerlIO* __real_PerlIO_openn(pTHX_ const char* layers, const char* mode, int fd, int imode, int perm,
                            PerlIO* old, int narg, SV** args);
PerlIO* __wrap_PerlIO_openn(pTHX_ const char* layers, const char* mode, int fd, int imode, int perm,
                            PerlIO* old, int narg, SV** args);
}

namespace {

// One served file being read: its bytes (in the archive's memory, or
// `owned`), the position, and the descriptor fileno() answers with.
struct ServedFile {
  struct _PerlIO base;  // perl's part of every layer
  const char* data;
  Size_t size;
  Size_t position;
  char* owned;  // malloc'ed, freed with the layer; null for bytes in place
  // perl checks that the main script's stream has a descriptor that is not
  // a directory: there, one on the archive file the script's bytes are in;
  // -1 for every other file.
  int descriptor;
};

ServedFile* Self(PerlIO* f) { return PerlIOSelf(f, ServedFile); }

bool CanRead(PerlIO* f) { return (PerlIOBase(f)->flags & PERLIO_F_CANREAD) != 0; }

IV Pushed(pTHX_ PerlIO* f, const char* mode, SV* arg, PerlIO_funcs* tab) {
  const IV code = PerlIOBase_pushed(aTHX_ f, mode, arg, tab);
  ServedFile* self = Self(f);
  self->descriptor = -1;
  PerlIOBase(f)->flags |= PERLIO_F_OPEN;
  return code;
}

void ReleaseDescriptor(ServedFile* self) {
  if (self->descriptor >= 0) platform::CloseFile(self->descriptor);
  self->descriptor = -1;
}

IV Popped(pTHX_ PerlIO* f) {
  ServedFile* self = Self(f);
  free(self->owned);
  self->owned = nullptr;
  self->data = nullptr;
  ReleaseDescriptor(self);
  return PerlIOBase_popped(aTHX_ f);
}

// The layer is never named in an open: perl never opens through it.
PerlIO* Open(pTHX_ PerlIO_funcs* tab, PerlIO_list_t* layers, IV n, const char* mode, int fd,
             int imode, int perm, PerlIO* old, int narg, SV** args) {
  SETERRNO(EINVAL, LIB_INVARG);
  return nullptr;
}

IV Fileno(pTHX_ PerlIO* f) { return Self(f)->descriptor; }

SSize_t Read(pTHX_ PerlIO* f, void* buffer, Size_t count) {
  if (!CanRead(f)) {
    PerlIOBase(f)->flags |= PERLIO_F_ERROR;
    SETERRNO(EBADF, SS_IVCHAN);
    return 0;
  }
  ServedFile* self = Self(f);
  if (self->position >= self->size) {
    if (count > 0) PerlIOBase(f)->flags |= PERLIO_F_EOF;
    return 0;
  }
  const Size_t got = count < self->size - self->position ? count : self->size - self->position;
  memcpy(buffer, self->data + self->position, got);
  self->position += got;
  return static_cast<SSize_t>(got);
}

SSize_t Write(pTHX_ PerlIO* f, const void* buffer, Size_t count) {
  PerlIOBase(f)->flags |= PERLIO_F_ERROR;
  SETERRNO(EBADF, SS_IVCHAN);
  return -1;
}

IV Seek(pTHX_ PerlIO* f, Off_t offset, int whence) {
  ServedFile* self = Self(f);
  Off_t target = offset;
  if (whence == SEEK_CUR) target += static_cast<Off_t>(self->position);
  else if (whence == SEEK_END) target += static_cast<Off_t>(self->size);
  else if (whence != SEEK_SET) target = -1;
  if (target < 0) {
    SETERRNO(EINVAL, SS_IVCHAN);
    return -1;
  }
  self->position = static_cast<Size_t>(target);
  PerlIOBase(f)->flags &= ~PERLIO_F_EOF;
  return 0;
}

Off_t Tell(pTHX_ PerlIO* f) { return static_cast<Off_t>(Self(f)->position); }

IV Close(pTHX_ PerlIO* f) {
  const IV code = PerlIOBase_close(aTHX_ f);
  ReleaseDescriptor(Self(f));
  return code;
}

IV Flush(pTHX_ PerlIO* f) { return 0; }

// Everything is in the buffer from the start: there is never more.
IV Fill(pTHX_ PerlIO* f) {
  PerlIOBase(f)->flags |= PERLIO_F_EOF;
  return -1;
}

// perl's line reader (sv_gets) and the lexer read the buffer directly
// through these; the bytes are never written through them.
STDCHAR* GetBase(pTHX_ PerlIO* f) {
  return CanRead(f) ? reinterpret_cast<STDCHAR*>(const_cast<char*>(Self(f)->data)) : nullptr;
}

Size_t GetBufferSize(pTHX_ PerlIO* f) { return CanRead(f) ? Self(f)->size : 0; }

STDCHAR* GetPointer(pTHX_ PerlIO* f) {
  if (!CanRead(f)) return nullptr;
  ServedFile* self = Self(f);
  const Size_t at = self->position < self->size ? self->position : self->size;
  return reinterpret_cast<STDCHAR*>(const_cast<char*>(self->data + at));
}

SSize_t GetCount(pTHX_ PerlIO* f) {
  ServedFile* self = Self(f);
  return CanRead(f) && self->position < self->size ? static_cast<SSize_t>(self->size - self->position) : 0;
}

void SetPointerAndCount(pTHX_ PerlIO* f, STDCHAR* pointer, SSize_t count) {
  ServedFile* self = Self(f);
  self->position = count >= 0 && static_cast<Size_t>(count) <= self->size ? self->size - count : self->size;
}

PerlIO* Dup(pTHX_ PerlIO* f, PerlIO* o, CLONE_PARAMS* param, int flags);

const PerlIO_funcs kServedFileLayer = {
    sizeof(PerlIO_funcs),
    "tarvonix",
    sizeof(ServedFile),
    PERLIO_K_BUFFERED | PERLIO_K_RAW,
    Pushed,
    Popped,
    Open,
    PerlIOBase_binmode,
    nullptr,  // Getarg
    Fileno,
    Dup,
    Read,
    PerlIOBase_unread,
    Write,
    Seek,
    Tell,
    Close,
    Flush,
    Fill,
    PerlIOBase_eof,
    PerlIOBase_error,
    PerlIOBase_clearerr,
    PerlIOBase_setlinebuf,
    GetBase,
    GetBufferSize,
    GetPointer,
    GetCount,
    SetPointerAndCount,
};

// A new stream of the layer on `text` (taken over) at its start;
// `descriptor` (taken over, may be -1) is what fileno answers. nullptr when
// perl cannot make one.
PerlIO* NewServedStream(pTHX_ const EntryText& text, int descriptor) {
  // The main script is perl's first stream: its table, which an ordinary
  // open makes with the standard streams in its first places, is made so
  // here too.
  if (!PL_perlio) PerlIO_stdstreams(aTHX);
  PerlIO* f = PerlIO_allocate(aTHX);
  if (f != nullptr) f = PerlIO_push(aTHX_ f, PERLIO_FUNCS_CAST(&kServedFileLayer), "r", nullptr);
  if (f == nullptr) {
    free(text.owned);
    if (descriptor >= 0) platform::CloseFile(descriptor);
    return nullptr;
  }
  ServedFile* self = Self(f);
  self->data = text.data;
  self->size = text.size;
  self->position = 0;
  self->owned = text.owned;
  self->descriptor = descriptor;
  return f;
}

// A copy of `o` (a thread cloned from this interpreter while it compiles a
// served file): the same bytes at the same position.
PerlIO* Dup(pTHX_ PerlIO* f, PerlIO* o, CLONE_PARAMS* param, int flags) {
  const ServedFile* from = Self(o);
  EntryText text{from->data, from->size, nullptr};
  if (from->owned != nullptr) {
    text.owned = static_cast<char*>(malloc(from->size + 1));
    if (text.owned == nullptr) return nullptr;
    memcpy(text.owned, from->data, from->size);
    text.data = text.owned;
  }
  const int descriptor =
      from->descriptor >= 0 ? platform::DuplicateFile(from->descriptor, /*close_on_exec=*/true) : -1;
  PerlIO* copy = f != nullptr ? PerlIO_push(aTHX_ f, PERLIO_FUNCS_CAST(&kServedFileLayer), "r", nullptr)
                              : nullptr;
  if (copy == nullptr) {
    free(text.owned);
    if (descriptor >= 0) platform::CloseFile(descriptor);
    return nullptr;
  }
  ServedFile* self = Self(copy);
  self->data = text.data;
  self->size = text.size;
  self->position = from->position;
  self->owned = text.owned;
  self->descriptor = descriptor;
  PerlIOBase(copy)->flags |= PerlIOBase(o)->flags & (PERLIO_F_UTF8 | PERLIO_F_EOF);
  return copy;
}

bool Contains(const EntryText& text, const char* needle) {
  return memmem(text.data, text.size, needle, strlen(needle)) != nullptr;
}

// Whether perl may make a DATA handle of the stream it reads `text`
// through: the text holds a __DATA__ token (or, in the main script, an
// __END__ one), or is in an encoding perl reads through a filter of its own
// (UTF-16 or UTF-32, told by a zero or a byte-order mark in its first two
// bytes), where the tokens cannot be seen in the bytes.
bool MayStartDataSection(const EntryText& text, bool main_script) {
  if (text.size >= 2) {
    const unsigned char first = static_cast<unsigned char>(text.data[0]);
    const unsigned char second = static_cast<unsigned char>(text.data[1]);
    if (first == 0 || second == 0 || first == 0xFE || first == 0xFF) return true;
  }
  return Contains(text, "__DATA__") || (main_script && Contains(text, "__END__"));
}

// The stream for a file perl opens to compile (the main script, or an
// include candidate of require or do) when the archive serves it and it
// can be read in place; nullptr when the open is to go on as usual.
PerlIO* ServeInPlace(pTHX_ const char* mode, int fd, PerlIO* old, int narg, SV** args) {
  if (hooks::LiveInterpreter() == nullptr || !hooks::InArchiveMode()) return nullptr;
  if (fd >= 0 || old != nullptr || narg != 1 || args == nullptr || args[0] == nullptr ||
      mode == nullptr || mode[0] != 'r' || strchr(mode, '+') != nullptr)
    return nullptr;
  SV* name = args[0];
  if (SvROK(name) || !SvPOK(name)) return nullptr;
  const char* path = SvPVX_const(name);
  if (hooks::ClassifyOpen(aTHX_ path, O_RDONLY, /*claim_main_script=*/false) != hooks::OpenRole::kServed)
    return nullptr;
  EntryText text;
  if (!FindScriptInArchive(path, &text)) return nullptr;
  const bool main_script = hooks::CurrentOpType(aTHX) == -1;
  int descriptor = -1;
  if (main_script) {
    const OpenedArchive* archive = CurrentArchive();
    descriptor = archive != nullptr ? archive->DuplicateFile() : platform::kNoFile;
  }
  if (MayStartDataSection(text, main_script) || (main_script && descriptor < 0)) {
    free(text.owned);
    if (descriptor >= 0) platform::CloseFile(descriptor);
    return nullptr;
  }
  TraceServedFromArchive(path);
  PerlIO* stream = NewServedStream(aTHX_ text, descriptor);
  if (stream == nullptr) return nullptr;
  if (main_script) hooks::SetMainScriptOpened(true);
  hooks::NoteServedCandidate(aTHX_ path);
  return stream;
}

}  // namespace

extern "C" PerlIO* __wrap_PerlIO_openn(pTHX_ const char* layers, const char* mode, int fd, int imode,
                                       int perm, PerlIO* old, int narg, SV** args) {
  if (PerlIO* served = ServeInPlace(aTHX_ mode, fd, old, narg, args)) return served;
  return __real_PerlIO_openn(aTHX_ layers, mode, fd, imode, perm, old, narg, args);
}
