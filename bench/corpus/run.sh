#!/usr/bin/env bash
# Packs every program of the corpus with one plain `tarvonix pack`, runs the
# executable with perl hidden (tests/tools/hide-perl) and `perl PROGRAM` with
# the same arguments and standard input, and classifies each:
#   same        standard output and exit status as under perl
#   differs     both ran; output or status differ
#   missing     the executable could not load a file perl has ("Can't locate",
#               "Can't open perl script", a file not found below perl's directories)
#   pack-failed tarvonix pack refused or failed
#   perl-failed perl itself gave no output (the case proves nothing)
# The executable is named as the program is (without .pl), and the path each
# was started by is replaced by PROGRAM in both outputs: usage lines name $0.
#
#   bench/corpus/run.sh [-b BUILD] [-o RESULTS] [-k KEEP_DIR] [NAME_REGEX]
#
# Cases are the lines of bench/corpus/cases: NAME | PROGRAM | ARGUMENTS | STDIN
# (PROGRAM: a path, or a file of bench/corpus/programs; ARGUMENTS are split
# as the shell splits them; STDIN: a file of bench/corpus/fixtures, or empty).
# Every case runs in a fresh directory holding a copy of bench/corpus/fixtures,
# the executable is written to a subdirectory (so that nothing beside the
# program's source can serve it) and run from the case directory. One line
# per case goes to RESULTS (tab-separated: name, result, size in bytes, pack
# seconds, first line of the difference).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build="$source_dir/build"
results=/dev/stdout
keep=""
while getopts "b:o:k:" option; do
  case $option in
    b) build=$(cd "$OPTARG" && pwd) ;;
    o) results=$OPTARG ;;
    k) keep=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
filter=${1:-.}
tarvonix="$build/tarvonix"
hide="$source_dir/tests/tools/hide-perl"
[ -x "$tarvonix" ] || { echo "no $tarvonix (build first)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT
: > "$results" 2>/dev/null || true

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; s=${s%"${s##*[![:space:]]}"}; printf '%s' "$s"; }

while IFS='|' read -r name program arguments input; do
  name=$(trim "$name")
  case $name in ''|'#'*) continue ;; esac
  [[ $name =~ $filter ]] || continue
  program=$(trim "$program")
  arguments=$(trim "${arguments:-}")
  input=$(trim "${input:-}")
  [ "${program#/}" != "$program" ] || program="$here/programs/$program"
  dir="$work/$name"
  mkdir -p "$dir/out"
  cp -r "$here/fixtures/." "$dir/"
  stdin=/dev/null
  [ -z "$input" ] || stdin="$dir/$input"
  eval "args=($arguments)"

  (cd "$dir" && timeout 60 perl "$program" "${args[@]}" < "$stdin" > "$dir/perl.out" 2> "$dir/perl.err")
  perl_status=$?
  start=$(date +%s.%N)
  exe=out/$(basename "$program" .pl)
  (cd "$dir" && timeout 300 "$tarvonix" pack ${PACK_OPTIONS:-} -o "$exe" "$program" > "$dir/pack.out" 2> "$dir/pack.err")
  pack_status=$?
  seconds=$(echo "$(date +%s.%N) - $start" | bc)
  size=0
  if [ $pack_status -ne 0 ] || [ ! -x "$dir/$exe" ]; then
    result=pack-failed
    detail=$(head -n 1 "$dir/pack.err")
  else
    size=$(stat -c %s "$dir/$exe")
    (cd "$dir" && timeout 60 "$hide" "./$exe" "${args[@]}" < "$stdin" > "$dir/exe.out" 2> "$dir/exe.err")
    exe_status=$?
    for f in perl exe; do
      sed -i -e "s|$program|PROGRAM|g" -e "s|\./$exe|PROGRAM|g" "$dir/$f.out"
    done
    if [ ! -s "$dir/perl.out" ] && [ $perl_status -ne 0 ]; then
      result=perl-failed
      detail=$(head -n 1 "$dir/perl.err")
    elif cmp -s "$dir/perl.out" "$dir/exe.out" && [ $perl_status -eq $exe_status ]; then
      result=same
      detail=""
    else
      detail=$(grep -m 1 -E "Can't locate|Can't open perl script|No such file|not found|couldn't find|missing|Unknown (command|encoding)" "$dir/exe.err")
      if [ -n "$detail" ]; then
        result=missing
      else
        result=differs
        detail="status $perl_status/$exe_status: $(diff "$dir/perl.out" "$dir/exe.out" | sed -n 2p)"
      fi
    fi
  fi
  printf '%s\t%s\t%s\t%.1f\t%s\n' "$name" "$result" "$size" "$seconds" "${detail:0:160}" >> "$results"
  [ "$results" = /dev/stdout ] || printf '%-36s %s\n' "$name" "$result" >&2
  if [ -n "$keep" ]; then mkdir -p "$keep" && rm -rf "${keep:?}/$name" && mv "$dir" "$keep/$name"; else rm -rf "$dir"; fi
done < "$here/cases"
