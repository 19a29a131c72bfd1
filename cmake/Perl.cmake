# The perl the runtime embeds: one perl decides everything. It is
# PERL_EXECUTABLE (cmake -DPERL_EXECUTABLE=/path/to/perl; default: perl on
# PATH), and from its %Config come the compile flags of an embedding
# (ExtUtils::Embed), its static libperl.a, the libraries that links with and
# the interpreter's export list. ExtUtils::Embed's ldopts would pick a shared
# libperl.so where there is one, which a packaged program must not need, so
# the static archive is linked by its full path.
find_program(PERL_EXECUTABLE perl REQUIRED)

# Reads one %Config value of the configured perl into `var`.
function(tarvonix_perl_config var key)
  execute_process(
    COMMAND ${PERL_EXECUTABLE} -MConfig -e "print \$Config{${key}} // ''"
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PERL_EXECUTABLE} does not run (-MConfig: status ${status})")
  endif()
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

tarvonix_perl_config(PERL_VERSION_TEXT version)
tarvonix_perl_config(PERL_ARCHNAME archname)
tarvonix_perl_config(PERL_ARCHLIB archlibexp)
tarvonix_perl_config(PERL_PRIVLIB privlibexp)
tarvonix_perl_config(PERL_USEMULTIPLICITY usemultiplicity)
tarvonix_perl_config(PERL_USEITHREADS useithreads)
tarvonix_perl_config(PERL_LIBPTH libpth)
tarvonix_perl_config(PERL_SHARED_LIBPERL libperl)
tarvonix_perl_config(PERL_PERLLIBS perllibs)
if(PERL_VERSION_TEXT VERSION_LESS 5.32 OR PERL_VERSION_TEXT VERSION_GREATER_EQUAL 5.41)
  message(FATAL_ERROR "${PERL_EXECUTABLE} is perl ${PERL_VERSION_TEXT}; tarvonix embeds perl 5.32 "
                      "to 5.40 (name another with -DPERL_EXECUTABLE=/path/to/perl)")
endif()
if(PERL_USEITHREADS STREQUAL "define")
  set(PERL_THREADING "threaded")
else()
  set(PERL_THREADING "not threaded")
endif()
# How the packer and --version name the embedded perl.
set(PERL_DESCRIPTION "perl ${PERL_VERSION_TEXT}, ${PERL_ARCHNAME}, ${PERL_THREADING}")

execute_process(
  COMMAND ${PERL_EXECUTABLE} -MExtUtils::Embed -e ccopts
  OUTPUT_VARIABLE PERL_CCOPTS OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(PERL_CCOPTS UNIX_COMMAND "${PERL_CCOPTS}")

# The static library: a perl built from source keeps it with its headers in
# $Config{archlibexp}/CORE. A distribution that builds perl with a shared
# library may ship the static one apart (Debian's and Ubuntu's libperl-dev:
# /usr/lib/<triplet>/libperl.a); one of $Config{libpth} is taken only where
# it stands beside that perl's own shared library, so that another perl's
# libperl.a is never linked by mistake.
unset(LIBPERL_STATIC CACHE)
set(LIBPERL_STATIC "")
set(_libperl_looked "${PERL_ARCHLIB}/CORE")
if(EXISTS "${PERL_ARCHLIB}/CORE/libperl.a")
  set(LIBPERL_STATIC "${PERL_ARCHLIB}/CORE/libperl.a")
elseif(NOT PERL_SHARED_LIBPERL STREQUAL "" AND NOT PERL_SHARED_LIBPERL STREQUAL "libperl.a")
  separate_arguments(_libpth UNIX_COMMAND "${PERL_LIBPTH}")
  foreach(dir ${_libpth})
    string(APPEND _libperl_looked ", ${dir}")
    if(EXISTS "${dir}/libperl.a" AND EXISTS "${dir}/${PERL_SHARED_LIBPERL}")
      set(LIBPERL_STATIC "${dir}/libperl.a")
      break()
    endif()
  endforeach()
endif()
if(LIBPERL_STATIC STREQUAL "")
  message(FATAL_ERROR
    "${PERL_EXECUTABLE} (perl ${PERL_VERSION_TEXT}) has no static libperl.a (looked in "
    "${_libperl_looked}). tarvonix links perl in statically: on Debian or Ubuntu install "
    "libperl-dev for the system perl; a perl built from source (perlbrew, plenv, ./Configure) "
    "has one unless it was configured with -Duseshrplib: build it again without that option.")
endif()
# The libraries libperl.a needs, as that perl links its own binary.
separate_arguments(_perllibs UNIX_COMMAND "${PERL_PERLLIBS}")
set(PERL_LINK_LIBRARIES "")
foreach(flag ${_perllibs})
  if(flag MATCHES "^-l(.+)$" AND NOT CMAKE_MATCH_1 STREQUAL "c")
    list(APPEND PERL_LINK_LIBRARIES ${CMAKE_MATCH_1})
  endif()
endforeach()
# libcrypt (crypt() for perl's crypt) is linked in from its static library
# where the system has one: a library fewer for the dynamic loader to find,
# map and relocate at every start, and one dependency fewer on the target
# (distributions ship libcrypt.so.1 or .so.2). libm stays shared: its static
# library reaches into the C library's private symbols.
if(PERL_LINK_LIBRARIES MATCHES "(^|;)crypt(;|$)")
  find_library(TARVONIX_STATIC_LIBCRYPT NAMES libcrypt.a)
  if(TARVONIX_STATIC_LIBCRYPT)
    list(TRANSFORM PERL_LINK_LIBRARIES REPLACE "^crypt$" "${TARVONIX_STATIC_LIBCRYPT}")
  endif()
endif()
message(STATUS "${PERL_DESCRIPTION}: ${LIBPERL_STATIC}")

# The symbols the runtime exports: every global that libperl.a defines,
# exactly what that perl's own binary (linked from the same archive) exports,
# so that XS modules bind to it as they do there, and nothing of the C++
# runtime or zstd linked in beside it (a C++ XS module must meet its own
# libstdc++, not ours). `extra_names` are added: the C library calls the
# runtime defines for the XS modules too.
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
