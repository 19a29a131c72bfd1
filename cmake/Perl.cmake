# Locates Debian's perl: the compile flags an embedding needs and the static
# libperl.a. ExtUtils::Embed's ldopts would pick the shared libperl.so, which
# a packaged program must not need, so the archive is linked by its full path.
find_program(PERL_EXECUTABLE perl REQUIRED)
execute_process(
  COMMAND ${PERL_EXECUTABLE} -MExtUtils::Embed -e ccopts
  OUTPUT_VARIABLE PERL_CCOPTS OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(PERL_CCOPTS UNIX_COMMAND "${PERL_CCOPTS}")
execute_process(
  COMMAND ${PERL_EXECUTABLE} -MConfig -e "print \$Config{version}"
  OUTPUT_VARIABLE PERL_VERSION_TEXT OUTPUT_STRIP_TRAILING_WHITESPACE)
find_file(LIBPERL_STATIC libperl.a
  PATHS /usr/lib/x86_64-linux-gnu /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib
  NO_DEFAULT_PATH REQUIRED)
message(STATUS "perl ${PERL_VERSION_TEXT}: ${LIBPERL_STATIC}")

# The symbols the runtime exports: the interpreter's, exactly those that
# Debian's /usr/bin/perl (linked from the same libperl.a) exports, so that XS
# modules bind to it as they do there, and nothing of the C++ runtime or
# zstd linked in beside it (a C++ XS module must meet its own libstdc++, not
# ours). `extra_names` are added: the C library calls the runtime defines
# for the XS modules too.
function(tarvonix_write_export_list path extra_names)
  execute_process(
    COMMAND ${CMAKE_NM} -g --defined-only ${LIBPERL_STATIC}
    OUTPUT_VARIABLE listing ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" definitions "${listing}")
  set(text "{\n")
  list(LENGTH definitions count)
  if(count LESS 1000)
    message(FATAL_ERROR "${CMAKE_NM} lists only ${count} symbols in ${LIBPERL_STATIC}")
  endif()
  foreach(definition ${definitions})
    string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${definition}")
    string(APPEND text "  ${name};\n")
  endforeach()
  foreach(name ${extra_names})
    string(APPEND text "  ${name};\n")
  endforeach()
  string(APPEND text "};\n")
  # Rewritten only when it changes (a new list relinks the runtime).
  file(WRITE ${path}.new "${text}")
  configure_file(${path}.new ${path} COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LIBPERL_STATIC})
endfunction()
