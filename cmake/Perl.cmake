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
