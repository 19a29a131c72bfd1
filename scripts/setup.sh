#!/usr/bin/env bash
# Installs what building and testing tarvonix needs on Debian 12.
# Safe to run again: packages already present are not fetched twice.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  lld                         # links the runtime, its start-up functions placed together
  perl libperl-dev            # the interpreter, its headers and the static libperl.a
  libzstd-dev                 # compressed entries (linked in statically)
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev    # libFuzzer and the sanitizers' runtimes
  util-linux                  # unshare, for tests that hide the installed perl
  # Real programs the end-to-end tests pack and compare with plain perl.
  ack perltidy libjson-xs-perl libdbi-perl libdbd-sqlite3-perl libmoose-perl
  libexception-class-perl     # records its own file in %INC for the classes it declares
  libmojolicious-perl libmodule-pluggable-perl libfile-sharedir-perl
  libsqlite3-0
  osslsigncode openssl        # sign a Windows executable with a certificate a test makes
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
