// Extensions linked into the executable itself: the extension loader hands
// out the executable's own handle for them instead of loading a library.
#ifndef TARVONIX_RUNTIME_STATIC_EXTENSIONS_H_
#define TARVONIX_RUNTIME_STATIC_EXTENSIONS_H_

// Null-terminated; names match case-sensitively.
extern const char* const StaticExtensionList[];

// 1 when the library at `path` belongs to a linked-in extension: the
// directory of the path ("\" read as "/"), taken after its first "/auto/"
// when it has one, contains a name of StaticExtensionList; else 0.
int IsStaticExtension(const char* path);

#endif  // TARVONIX_RUNTIME_STATIC_EXTENSIONS_H_
