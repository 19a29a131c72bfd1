// image_probe.exe EXE: what Windows itself reads of an executable, for the
// Windows tests (run under wine). One "key: value" line each:
//   checksum: ok | wrong <header> <computed> | none   (imagehlp's MapFileAndCheckSum)
//   file-version: A.B.C.D                             (the fixed version, or "none")
//   product-version: A.B.C.D
//   string <Key>: <value>                             (each text asked for on the command line)
//   icons: N                                          (icons ExtractIconEx finds)
//   manifest: <the manifest's text, on one line>      (or "none")
// Further arguments name version texts to print: image_probe.exe EXE CompanyName FileVersion.
#include <windows.h>

#include <imagehlp.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
  wide.resize(wide.size() - 1);
  return wide;
}

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), n, nullptr, nullptr);
  narrow.resize(narrow.size() - 1);
  return narrow;
}

std::string Version(DWORD high, DWORD low) {
  char text[64];
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(high)),
                static_cast<unsigned long>(LOWORD(high)), static_cast<unsigned long>(HIWORD(low)),
                static_cast<unsigned long>(LOWORD(low)));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: image_probe EXE [VERSION-KEY...]\n");
    return 2;
  }
  const std::wstring exe = Wide(argv[1]);

  DWORD header = 0;
  DWORD computed = 0;
  if (MapFileAndCheckSumW(exe.c_str(), &header, &computed) != CHECKSUM_SUCCESS) {
    std::printf("checksum: unreadable\n");
  } else if (header == 0) {
    std::printf("checksum: none\n");
  } else if (header == computed) {
    std::printf("checksum: ok\n");
  } else {
    std::printf("checksum: wrong %08lx %08lx\n", static_cast<unsigned long>(header),
                static_cast<unsigned long>(computed));
  }

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  std::vector<char> info(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  if (size != 0 && GetFileVersionInfoW(exe.c_str(), 0, size, info.data()) &&
      VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) && fixed != nullptr) {
    std::printf("file-version: %s\n", Version(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str());
    std::printf("product-version: %s\n", Version(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());
    for (int i = 2; i < argc; ++i) {
      const std::wstring query = L"\\StringFileInfo\\040904B0\\" + Wide(argv[i]);
      wchar_t* value = nullptr;
      UINT length = 0;
      if (VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) && value != nullptr)
        std::printf("string %s: %s\n", argv[i], Utf8(value).c_str());
      else
        std::printf("string %s: (none)\n", argv[i]);
    }
  } else {
    std::printf("file-version: none\n");
  }

  const UINT icons = ExtractIconExW(exe.c_str(), -1, nullptr, nullptr, 0);
  std::printf("icons: %u\n", icons);

  std::string manifest = "none";
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module != nullptr) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    if (found != nullptr) {
      HGLOBAL loaded = LoadResource(module, found);
      const char* text = static_cast<const char*>(LockResource(loaded));
      manifest.assign(text, SizeofResource(module, found));
      for (char& c : manifest) {
        if (c == '\r' || c == '\n') c = ' ';
      }
    }
    FreeLibrary(module);
  }
  std::printf("manifest: %s\n", manifest.c_str());
  return 0;
}
