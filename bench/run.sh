#!/usr/bin/env bash
# Benchmark: times discfs against other readers of the same images, on the same
# run, and appends the figures to bench/RESULTS.md. Not part of the tests.
#
#   bench/run.sh [--quick] [--no-append]
#
# Environment: DISCFS (default build/tools/discfs), RUNS (runs per figure,
# default 5), BENCH_DIR (workloads, default build/bench), RESULTS (default
# bench/RESULTS.md), CPUS (a taskset list, e.g. 0,1: every timed reader runs
# on those cores only), CPUS2 (default 0,1; "none" to skip: the cores of the
# second pass over the directory-heavy workloads, W1 W5 W5U W3, whose figures
# stand beside the first pass's in the comparison table), ONLY (workloads to
# run, e.g. "W5 W5U"). --quick (or SMALL=1) uses the small workloads.
# Readers missing from the machine are skipped and said so (bench/deps.sh
# installs them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
quick=${SMALL:-0}
append=1
for a in "$@"; do
  case $a in
    --quick) quick=1 ;;
    --no-append) append=0 ;;
    *) echo "usage: bench/run.sh [--quick] [--no-append]" >&2; exit 2 ;;
  esac
done
DISCFS=${DISCFS:-$root/build/tools/discfs}
RUNS=${RUNS:-5}
BENCH_DIR=${BENCH_DIR:-$root/build/bench}
mkdir -p "$BENCH_DIR"
BENCH_DIR=$(cd "$BENCH_DIR" && pwd)  # the checks run from inside the destination
RESULTS=${RESULTS:-$root/bench/RESULTS.md}
CPUS=${CPUS:-}
CPUS2=${CPUS2-0,1}
[[ $CPUS2 == none || $CPUS2 == "$CPUS" ]] && CPUS2=
ONLY=${ONLY:-}  # workloads to run, e.g. "W3 W4" (default: all)
want() { [[ -z $ONLY || " $ONLY " == *" $1 "* ]]; }
pin=()
[[ -n $CPUS ]] && pin=(taskset -c "$CPUS")
[[ -x $DISCFS ]] || { echo "bench: $DISCFS not built (scripts/run.sh, or set DISCFS)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "bench: /usr/bin/time missing (bench/deps.sh)" >&2; exit 1; }

if [[ $quick == 1 ]]; then SMALL=1 "$root/bench/make_workloads.sh" "$BENCH_DIR"
else SMALL=0 "$root/bench/make_workloads.sh" "$BENCH_DIR"; fi
scale=$(cat "$BENCH_DIR/scale")

tmpbase=/tmp
[[ -d /dev/shm && -w /dev/shm ]] && tmpbase=/dev/shm
tmp=$(mktemp -d "$tmpbase/discfs-bench.XXXXXX")
cleanup() { chmod -R u+rwX "$tmp" 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT

have() { command -v "$1" >/dev/null 2>&1; }
rows=$tmp/rows.tsv     # workload op reader median min max rss_kib check note
: >"$rows"
rows1=$rows rows2=$tmp/rows2.tsv  # the first pass (CPUS or all cores), the second (CPUS2)
: >"$rows2"
pass=1 cores=${CPUS:-all}
traces=$tmp/traces.tsv # workload op commands sectors bytes image_bytes tree_bytes
: >"$traces"

fresh_dest() { chmod -R u+rwX "$tmp/dest" 2>/dev/null || true; rm -rf "$tmp/dest"; mkdir "$tmp/dest"; }

# verify KIND: tree:MANIFEST (the whole extraction against the manifest),
# one:SOURCE_FILE (exactly one file under dest, equal to SOURCE_FILE),
# lines:N (stdout has at least N lines), none.
verify() {
  local kind=${1%%:*} arg=${1#*:}
  case $kind in
    tree) (cd "$tmp/dest" && sha256sum -c --quiet --strict "$arg" >/dev/null 2>&1) || return 1
          # and nothing more than the manifest names
          [[ $(cd "$tmp/dest" && find . -type f | wc -l) -eq $(wc -l <"$arg") ]] ;;
    one)  local f; f=$(find "$tmp/dest" -type f); [[ -n $f && $(wc -l <<<"$f") -eq 1 ]] && cmp -s "$f" "$arg" ;;
    lines) [[ $(wc -l <"$tmp/stdout") -ge $arg ]] ;;
    none) return 0 ;;
  esac
}

# figure WORKLOAD OP READER VERIFY STDOUT NOTE -- ARGV...   (@DEST@ in ARGV is the fresh
# destination directory; STDOUT: "null", or "dest" for $tmp/dest/out, or "keep" for $tmp/stdout)
figure() {
  local w=$1 op=$2 reader=$3 ver=$4 so=$5 note=$6; shift 7
  local -a argv=() times=()
  local i t0 t1 rss maxrss=0 check=ok
  for ((i = 0; i < RUNS; i++)); do
    fresh_dest
    argv=("${@//@DEST@/$tmp/dest}")
    local out=/dev/null
    [[ $so == dest ]] && out=$tmp/dest/out
    [[ $so == keep ]] && out=$tmp/stdout
    t0=$EPOCHREALTIME
    if ! "${pin[@]}" /usr/bin/time -f %M -o "$tmp/rss" "${argv[@]}" >"$out" 2>"$tmp/stderr"; then
      check=FAIL; t1=$EPOCHREALTIME
      echo "bench: $w $op $reader failed: $(tail -n 2 "$tmp/stderr" | tr '\n' ' ')" >&2
    else
      t1=$EPOCHREALTIME
      verify "$ver" || { check=FAIL; echo "bench: $w $op $reader: output does not match ($ver)" >&2; }
    fi
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')")
    rss=$(grep -E '^[0-9]+$' "$tmp/rss" | tail -n 1 || echo 0)
    ((rss > maxrss)) && maxrss=$rss
  done
  [[ $ver == none ]] && check=-
  local stats
  stats=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.4f\t%.4f\t%.4f", m, v[1], v[NR] }')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$w" "$op" "$reader" "$stats" "$maxrss" "$check" "$note" >>"$rows"
  printf 'bench: %-7s %-8s %-28s cpus %-4s median %s s  rss %s KiB  %s\n' "$w" "$op" "$reader" \
    "$cores" "$(cut -f1 <<<"$stats")" "$maxrss" "$check" >&2
}

# ---- drive model: one traced run each (bench/drive_model.py) ----
models=$tmp/models.tsv # workload op reader commands sectors distinct seeks back dvd bd least heap
: >"$models"
least=$tmp/least.tsv   # workload op least_sectors
: >"$least"

# model_row WORKLOAD OP READER HEAP < drive_model output line
model_row() {
  awk -F'\t' -v w="$1" -v op="$2" -v r="$3" -v heap="$4" '
    { printf "%s\t%s\t%s\t%d\t%d\t%d\t%d\t%d\t%.3f\t%.3f\t%s\n", w, op, r, $2, $3, $4, $6, $7, $8, $9, heap }' >>"$models"
}

# model_discfs WORKLOAD OP READER -- DISCFS_ARGS...: the packet commands of one run.
model_discfs() {
  local w=$1 op=$2 reader=$3; shift 4
  fresh_dest
  local -a argv=("${@//@DEST@/$tmp/dest}")
  "$DISCFS" --trace --stats "${argv[@]}" >/dev/null 2>"$tmp/trace" || true
  local heap
  heap=$(sed -n 's/.*heap-peak=\([0-9]*\).*/\1/p' "$tmp/trace" | tail -n 1)
  python3 "$root/bench/drive_model.py" "$tmp/trace" | head -n 1 | model_row "$w" "$op" "$reader" "${heap:--}"
}

# model_reader WORKLOAD OP READER IMAGE -- ARGV...: another reader's reads of the image (strace).
model_reader() {
  local w=$1 op=$2 reader=$3 img=$4; shift 5
  have strace || return 0
  fresh_dest
  local -a argv=("${@//@DEST@/$tmp/dest}")
  "$root/bench/trace_reads.sh" "$tmp/reads.log" "$img" "${argv[@]}" >/dev/null 2>&1 || true
  python3 "$root/bench/drive_model.py" "$tmp/reads.log" 2>/dev/null | head -n 1 | model_row "$w" "$op" "$reader" -
}

# reader WORKLOAD OP READER VERIFY STDOUT NOTE IMAGE -- ARGV...: another reader's
# figure and its reads for the model, when the program is on the machine.
reader() {
  local w=$1 op=$2 name=$3 ver=$4 so=$5 note=$6 img=$7; shift 8
  have "$1" || return 0
  figure "$w" "$op" "$name" "$ver" "$so" "$note" -- "$@"
  [[ $pass == 1 ]] && model_reader "$w" "$op" "$name" "$img" -- "$@"
  return 0
}

# model_least WORKLOAD OP IMAGE MIN [TREE]: the least reading of the operation (TREE joliet,
# the default, from isoinfo -l; udf, from the UDF volume's own descriptors).
model_least() {
  local tree=${5:-joliet} line
  [[ $tree == udf ]] || have isoinfo || return 0
  line=$(python3 "$root/bench/drive_model.py" --image "$3" --tree "$tree" --min "$4" 2>/dev/null | tail -n 1) || true
  [[ -n $line ]] || { echo "bench: $1 $2: no least reading ($tree)" >&2; return 0; }
  model_row "$1" "$2" "least needed" - <<<"$line"
  printf '%s\t%s\t%d\n' "$1" "$2" "$(cut -f3 <<<"$line")" >>"$least"
}

# Paths under the project are recorded relative to it, so results name no machine.
relative() { local p; p=$(realpath -m "$1"); echo "${p#"$(realpath "$root")"/}"; }
tree_bytes() { find "$BENCH_DIR/src/$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
is_iso() { [[ $1 == *.iso ]]; }
is_udf() { [[ " $* " == *" --fs udf "* ]]; }  # is_udf DISCFS_OPTS...: discfs reads the UDF volume

# extract_all WORKLOAD IMAGE_FILE SOURCE_TREE DISCFS_OPTS...
extract_all() {
  local w=$1 img=$BENCH_DIR/$2 man=$BENCH_DIR/${2%.*}.sha256 src=$BENCH_DIR/src/$3; shift 3
  local -a dopts=("$@")
  cat "$img" >/dev/null  # into the page cache
  figure "$w" extract discfs "tree:$man" null "${dopts[*]}" -- "$DISCFS" "${dopts[@]}" extract "$img" / @DEST@
  figure "$w" extract "discfs --jobs 1" "tree:$man" null "${dopts[*]} --jobs 1" -- \
    "$DISCFS" "${dopts[@]}" extract --jobs 1 "$img" / @DEST@
  figure "$w" extract "discfs --copy-range" "tree:$man" null "${dopts[*]} --copy-range (opt-in)" -- \
    "$DISCFS" "${dopts[@]}" extract --copy-range "$img" / @DEST@
  model_discfs "$w" extract discfs -- "${dopts[@]}" extract "$img" / @DEST@
  extract_readers "$w" "$img" "$man" "$src" "${dopts[@]}"
  figure "$w" extract "cat IMAGE > /dev/null" none null "limit" -- cat "$img"
  if is_udf "${dopts[@]}"; then model_least "$w" extract "$img" extract udf
  else model_least "$w" extract "$img" extract; fi
  return 0
}

# extract_readers WORKLOAD IMAGE MANIFEST SOURCE_TREE DISCFS_OPTS...: the other extractors and
# cp -r. In the second pass only those that can read the image.
extract_readers() {
  local w=$1 img=$2 man=$3 src=$4; shift 4
  reader "$w" extract "7zz x" "tree:$man" null "" "$img" -- 7zz x -y -bd "-o@DEST@" "$img"
  { [[ $pass == 1 ]] || is_iso "$img"; } && reader "$w" extract "bsdtar -x" "tree:$man" null \
    "$(is_iso "$img" && echo "Rock Ridge tree")" "$img" -- bsdtar -xf "$img" -C @DEST@
  is_iso "$img" && reader "$w" extract "xorriso -osirrox -extract" "tree:$man" null "Rock Ridge tree" "$img" -- \
    xorriso -abort_on FAILURE -osirrox on -indev "stdio:$img" -extract / @DEST@
  is_udf "$@" && have udfclient \
    && reader "$w" extract "udfclient (scripted)" "tree:$man" null "bench/udfclient_extract.sh" "$img" -- \
      "$root/bench/udfclient_extract.sh" "$img" @DEST@
  figure "$w" extract "cp -r of the source tree" "tree:$man" null "limit" -- cp -r "$src/." @DEST@
}

# list_all WORKLOAD IMAGE_FILE MIN_LINES DISCFS_OPTS...
list_all() {
  local w=$1 img=$BENCH_DIR/$2 n=$3; shift 3
  local -a dopts=("$@")
  figure "$w" "ls -R" discfs "lines:$n" keep "${dopts[*]}" -- "$DISCFS" "${dopts[@]}" ls -R "$img"
  model_discfs "$w" "ls -R" discfs -- "${dopts[@]}" ls -R "$img"
  reader "$w" "ls -R" "7zz l" "lines:$n" keep "" "$img" -- 7zz l "$img"
  reader "$w" "ls -R" "bsdtar -t" "lines:$n" keep "" "$img" -- bsdtar -tf "$img"
  if is_iso "$img"; then
    reader "$w" "ls -R" "xorriso -find" "lines:$n" keep "" "$img" -- xorriso -indev "stdio:$img" -find /
    reader "$w" "ls -R" "iso-info -f" "lines:$n" keep "ISO 9660 tree" "$img" -- iso-info --no-header -f -i "$img"
    reader "$w" "ls -R" "isoinfo -f -J" "lines:$n" keep "Joliet tree" "$img" -- isoinfo -f -J -i "$img"
  fi
  if is_udf "${dopts[@]}"; then model_least "$w" "ls -R" "$img" names udf
  else model_least "$w" "ls -R" "$img" list; fi
  return 0
}

# ---- directory-heavy workloads: every reader side by side, on two sets of cores ----
#
# extract (W5, W5U, W3) and ls -l -R (W1 too): discfs against 7zz, bsdtar,
# xorriso, iso-info -l, isoinfo -f and udfclient. The first pass's extract
# figures are those of extract_all; the second pass (CPUS2) times them again.
# A reader that cannot read an image is run once, untimed, and the table says
# what it answered.
cannot=$tmp/cannot.tsv # workload op reader reason
: >"$cannot"

# probe_cannot WORKLOAD OP READER VERIFY -- ARGV...: one untimed run of a reader on an image it
# is not expected to read; when its output does not check, the reason goes to the table.
probe_cannot() {
  local w=$1 op=$2 name=$3 ver=$4; shift 5
  [[ $pass == 1 ]] || return 0
  have "$1" || { printf '%s\t%s\t%s\t%s\n' "$w" "$op" "$name" "not installed" >>"$cannot"; return 0; }
  fresh_dest
  local -a argv=("${@//@DEST@/$tmp/dest}")
  local rc=0 why
  "${argv[@]}" >"$tmp/stdout" 2>"$tmp/stderr" || rc=$?
  if ((rc == 0)) && verify "$ver"; then
    echo "bench: $w $op $name reads the image after all (not timed)" >&2
    printf '%s\t%s\t%s\t%s\n' "$w" "$op" "$name" "reads this image after all (one check run, not timed)" >>"$cannot"
    return 0
  fi
  # what it said: its first complaint (stderr, else stdout), else how much it gave
  why=$(cat "$tmp/stderr" "$tmp/stdout" | grep -i -m 1 -E 'error|warn|fail|not |no ' \
        | sed "s|$BENCH_DIR/||g" | tr -d '`|' | cut -c1-80 || true)
  [[ -n $why ]] || why="$(wc -l <"$tmp/stdout") lines, $(find "$tmp/dest" -type f | wc -l) files"
  printf '%s\t%s\t%s\tcannot read: exit %d, %s\n' "$w" "$op" "$name" "$rc" "$why" >>"$cannot"
}

# extract_heavy WORKLOAD IMAGE_FILE SOURCE_TREE DISCFS_OPTS...: the second pass's extractions, and
# in the first the probes of the readers that cannot read the image.
extract_heavy() {
  local w=$1 img=$BENCH_DIR/$2 man=$BENCH_DIR/${2%.*}.sha256 src=$BENCH_DIR/src/$3; shift 3
  if [[ $pass == 1 ]]; then
    is_iso "$img" || probe_cannot "$w" extract "bsdtar -x" "tree:$man" -- bsdtar -xf "$img" -C @DEST@
    is_iso "$img" || probe_cannot "$w" extract "xorriso -osirrox -extract" "tree:$man" -- \
      xorriso -abort_on FAILURE -osirrox on -indev "stdio:$img" -extract / @DEST@
    is_udf "$@" || probe_cannot "$w" extract "udfclient (scripted)" "tree:$man" -- \
      "$root/bench/udfclient_extract.sh" "$img" @DEST@
    return 0
  fi
  figure "$w" extract discfs "tree:$man" null "$*" -- "$DISCFS" "$@" extract "$img" / @DEST@
  extract_readers "$w" "$img" "$man" "$src" "$@"
}

# list_long WORKLOAD IMAGE_FILE MIN_LINES DISCFS_OPTS...: ls -l -R against the listers that give
# sizes and dates (iso-info -l, 7zz l, bsdtar -tv) and those that give names only (isoinfo -f,
# xorriso -find).
list_long() {
  local w=$1 img=$BENCH_DIR/$2 n=$3; shift 3
  local -a dopts=("$@")
  figure "$w" "ls -l -R" discfs "lines:$n" keep "${dopts[*]}" -- "$DISCFS" "${dopts[@]}" ls -l -R "$img"
  [[ $pass == 1 ]] && model_discfs "$w" "ls -l -R" discfs -- "${dopts[@]}" ls -l -R "$img"
  reader "$w" "ls -l -R" "7zz l" "lines:$n" keep "" "$img" -- 7zz l "$img"
  local -a lists=(
    "iso-info -l" "ISO 9660 tree" iso-info --no-header -l -i "$img" --
    "bsdtar -tv" "Rock Ridge tree" bsdtar -tvf "$img" --
    "isoinfo -f -J" "names only; Joliet tree" isoinfo -f -J -i "$img" --
    "xorriso -find" "names only; Rock Ridge tree" xorriso -indev "stdio:$img" -find / --)
  local i=0 j name note
  while ((i < ${#lists[@]})); do
    name=${lists[i]} note=${lists[i + 1]}
    for ((j = i + 2; j < ${#lists[@]}; j++)); do [[ ${lists[j]} == -- ]] && break; done
    local -a argv=("${lists[@]:i+2:j-i-2}")
    if is_iso "$img"; then reader "$w" "ls -l -R" "$name" "lines:$n" keep "$note" "$img" -- "${argv[@]}"
    else probe_cannot "$w" "ls -l -R" "$name" "lines:$n" -- "${argv[@]}"; fi
    i=$((j + 1))
  done
  [[ $pass == 1 ]] || return 0
  if is_udf "${dopts[@]}"; then model_least "$w" "ls -l -R" "$img" list udf
  else model_least "$w" "ls -l -R" "$img" list; fi
}

nfiles() { wc -l <"$BENCH_DIR/$1.sha256"; }

heavy=()  # the directory-heavy workloads run: WORKLOAD IMAGE_FILE SOURCE_TREE (extract too?) DISCFS_OPTS
for w in W1 W2 W5; do
  want "$w" || continue
  extract_all "$w" "$w.iso" "$w" --joliet
  list_all "$w" "$w.iso" "$(nfiles "$w")" --joliet
  [[ $w == W2 ]] && continue
  heavy+=("$w $w.iso $w $([[ $w == W5 ]] && echo yes || echo no) --joliet")
  [[ $w == W5 ]] && extract_heavy W5 W5.iso W5 --joliet
  list_long "$w" "$w.iso" "$(nfiles "$w")" --joliet
done

# W5: one file at the bottom of the 64 levels.
if want W5; then
deep=$(cat "$BENCH_DIR/W5.deepfile")
img=$BENCH_DIR/W5.iso
srcf=$BENCH_DIR/src/W5/$deep
figure W5 "one deep file" "discfs cat" "one:$srcf" dest "--joliet" -- "$DISCFS" --joliet cat "$img" "/$deep"
model_discfs W5 "one deep file" "discfs cat" -- --joliet cat "$img" "/$deep"
reader W5 "one deep file" "iso-read" "one:$srcf" null "Rock Ridge names" "$img" -- iso-read -i "$img" -e "/$deep" -o @DEST@/out
reader W5 "one deep file" "7zz x PATH" "one:$srcf" null "" "$img" -- 7zz x -y -bd "-o@DEST@" "$img" "$deep"
have bsdtar && figure W5 "one deep file" "bsdtar -x PATH" "one:$srcf" null "" -- bsdtar -xf "$img" -C @DEST@ "$deep"
have xorriso && figure W5 "one deep file" "xorriso -extract PATH" "one:$srcf" null "" -- \
  xorriso -abort_on FAILURE -osirrox on -indev "stdio:$img" -extract "/$deep" @DEST@/out
model_least W5 "one deep file" "$img" "/$deep"
fi

# W3lite: the W1 tree on a UDF 1.02 bridge (genisoimage -udf), read as UDF by
# discfs (--fs udf) and by 7zz (which picks UDF on it); bsdtar and xorriso read
# its ISO 9660 side.
if want W3lite; then
  extract_all W3lite W3lite.iso W1 --fs udf
  list_all W3lite W3lite.iso "$(nfiles W3lite)" --fs udf
fi

# W3 (UDF 2.50, metadata partition, the W1 tree), W4 (UDF 2.01, the W2
# files) and W5U (UDF 2.01, the W5 tree), from the project's generator, read
# back with 7zz when made.
udf_set=()
srcof() { case $1 in W3 | W3lite) echo W1 ;; W4) echo W2 ;; W5U) echo W5 ;; *) echo "$1" ;; esac; }
for w in W3 W4 W5U; do
  want "$w" || continue
  [[ -f $BENCH_DIR/$w.udf ]] || { echo "bench: $w.udf missing, skipped" >&2; continue; }
  udf_set+=("$w")
  extract_all "$w" "$w.udf" "$(srcof "$w")" --fs udf
  list_all "$w" "$w.udf" "$(nfiles "$w")" --fs udf
  if [[ $w != W4 ]]; then
    heavy+=("$w $w.udf $(srcof "$w") yes --fs udf")
    extract_heavy "$w" "$w.udf" "$(srcof "$w")" --fs udf
    list_long "$w" "$w.udf" "$(nfiles "$w")" --fs udf
  fi
  if [[ $w == W3 ]]; then  # one file three levels down, against 7zz, which reads the whole tree first
    one=$(head -n 1 "$BENCH_DIR/W3.sha256" | awk '{ print $2 }'); one=${one#./}
    srcf=$BENCH_DIR/src/W1/$one
    figure W3 "one file" "discfs cat" "one:$srcf" dest "--fs udf" -- "$DISCFS" --fs udf cat "$BENCH_DIR/W3.udf" "/$one"
    have 7zz && figure W3 "one file" "7zz x PATH" "one:$srcf" null "" -- 7zz x -y -bd "-o@DEST@" "$BENCH_DIR/W3.udf" "$one"
  fi
done

# The second pass: the directory-heavy figures again on CPUS2.
if [[ -n $CPUS2 ]] && ((${#heavy[@]})); then
  pass=2 cores=$CPUS2 rows=$rows2 pin=(taskset -c "$CPUS2")
  for h in "${heavy[@]}"; do
    read -r w img srcw ex opts <<<"$h"
    [[ $ex == yes ]] && extract_heavy "$w" "$img" "$srcw" $opts
    list_long "$w" "$img" "$(nfiles "$w")" $opts
  done
  pass=1 cores=${CPUS:-all} rows=$rows1 pin=()
  [[ -n $CPUS ]] && pin=(taskset -c "$CPUS")
fi

# ---- report ----
report=$tmp/report.md
{
  echo
  echo "## Run of $(date -u '+%Y-%m-%d %H:%M UTC') ($scale workloads, $RUNS runs per figure)"
  echo
  echo "Machine: $(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1), $(nproc) CPUs online," \
       "$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) memory; $(uname -sr)."
  if [[ -n $CPUS ]]; then
    echo "Timed runs pinned to CPUs $CPUS (taskset): $("${pin[@]}" nproc) cores; discfs extract then uses $("${pin[@]}" nproc | awk '{ print ($1 > 4) ? 4 : $1 }') writer threads."
  else
    echo "Timed runs on all $(nproc) CPUs; discfs extract uses $(nproc | awk '{ print ($1 > 4) ? 4 : $1 }') writer threads."
  fi
  echo "discfs: $("$DISCFS" --version 2>&1 | head -n 1) ($(relative "$DISCFS")), at commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)."
  [[ $scale == quick ]] && echo "Quick mode (\`--quick\`): the workloads are about a tenth of the full scale, so fixed start-up costs weigh more; not the figures of record."
  echo "Images and sources in $(relative "$BENCH_DIR") (read from the page cache), destinations in $tmpbase."
  echo "Workloads:"
  for w in W1 W2 W5 W3lite "${udf_set[@]}"; do
    want "$w" || continue
    local_img=$BENCH_DIR/$w.iso; [[ -f $local_img ]] || local_img=$BENCH_DIR/$w.udf
    srcw=$(srcof "$w")
    echo "- $w: $(nfiles "$w") files, $(awk -v b="$(tree_bytes "$srcw")" 'BEGIN { printf "%.1f MiB", b / 1048576 }') of file data, image $(relative "$local_img") $(awk -v b="$(stat -c %s "$local_img")" 'BEGIN { printf "%.1f MiB", b / 1048576 }')"
  done
  echo
  echo "Times in seconds (wall clock, median of $RUNS, min and max); ratio = reader's median / discfs's median on the same figure; RSS = the largest peak resident set of the runs (/usr/bin/time %M); check = every run's output matched (extractions against the sha256 manifest, listings by line count)."
  echo
  echo "| Workload | Operation | Reader | Median s | Min s | Max s | Ratio to discfs | Peak RSS MiB | Check | Note |"
  echo "|---|---|---|---:|---:|---:|---:|---:|---|---|"
  awk -F'\t' '
    { key = $1 SUBSEP $2
      if ($3 == "discfs" || $3 == "discfs cat") base[key] = $4
      r = (key in base && base[key] > 0) ? sprintf("%.2fx", $4 / base[key]) : "-"
      printf "| %s | %s | %s | %.4f | %.4f | %.4f | %s | %.1f | %s | %s |\n", $1, $2, $3, $4, $5, $6, r, $7 / 1024, $8, $9 }' "$rows"
  echo
  echo "Drive model (bench/drive_model.py; one traced run each: discfs from --trace, the others from strace of their reads of the image; 2048-byte sectors; DVD 16x and BD 8x, 1 ms a command, seeks by distance, no drive buffer). Read / least = sectors transferred / the least needed (one pass in disc order over the sectors the operation needs: on ISO 9660 the descriptors, the directories of the Joliet tree and the files' sectors, from isoinfo -l; on UDF the recognition sequence, anchor and volume descriptors, the file set, every directory's entry and identifiers and, but for ls -R, every file's entry and, for extract, its data, from the volume's own descriptors). Heap = the library's peak host heap in bytes (discfs --stats)."
  echo
  echo "| Workload | Operation | Reader | Commands | Sectors | Distinct | Read / least | Seeks (back) | DVD s | BD s | Heap |"
  echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
  awk -F'\t' 'FILENAME == ARGV[1] { least[$1 SUBSEP $2] = $3; next }
    { k = $1 SUBSEP $2; r = (k in least && least[k] > 0) ? sprintf("%.3f", $5 / least[k]) : "-"
      printf "| %s | %s | %s | %d | %d | %d | %s | %d (%d) | %.3f | %.3f | %s |\n", $1, $2, $3, $4, $5, $6, r, $7, $8, $9, $10, $11 }' "$least" "$models"

  if ((${#heavy[@]})); then
    pairs=$tmp/pairs.tsv catalogue=$tmp/catalogue.tsv
    : >"$pairs"
    for h in "${heavy[@]}"; do
      read -r w _ _ ex _ <<<"$h"
      [[ $ex == yes ]] && printf '%s\textract\n' "$w" >>"$pairs"
      printf '%s\tls -l -R\n' "$w" >>"$pairs"
    done
    # op, reader, kind, what the table says when the reader has no figure of its own
    printf '%s\t%s\t%s\t%s\n' \
      extract discfs discfs "" \
      extract "7zz x" extractor "" \
      extract "bsdtar -x" extractor "" \
      extract "xorriso -osirrox -extract" extractor "" \
      extract "udfclient (scripted)" extractor "" \
      extract "iso-info, isoinfo" lister "no tree extraction (they list, and read one file at a time)" \
      extract "cp -r of the source tree" limit "" \
      "ls -l -R" discfs discfs "" \
      "ls -l -R" "iso-info -l" "sizes and dates" "" \
      "ls -l -R" "7zz l" "sizes and dates" "" \
      "ls -l -R" "bsdtar -tv" "sizes and dates" "" \
      "ls -l -R" "isoinfo -f -J" "names only" "" \
      "ls -l -R" "xorriso -find" "names only" "" \
      "ls -l -R" "udfclient" "sizes only" "no recursive listing (its ls shows one directory)" >"$catalogue"
    p1=$([[ -n $CPUS ]] && echo "CPUs $CPUS" || echo "all $(nproc) CPUs")
    p2=$([[ -n $CPUS2 ]] && echo "CPUs $CPUS2" || echo "second pass skipped")
    echo
    echo "### Directory-heavy workloads, every reader side by side"
    echo
    echo "Each figure on $p1 and on $p2 (taskset), $RUNS runs each; s = median wall seconds; / fastest = the reader's median over that of the fastest reader other than discfs on the same cores (extract: of the extractors; ls -l -R: of the listers giving sizes and dates; that reader shows 1.00x); / cp -r = over \`cp -r\` of the source tree on the same cores; Peak RSS = the larger of the two passes; commands, sectors, DVD s (16x, the model above) and heap (the library's peak, discfs --stats) from the traced run; Read / least = sectors over the least needed (row \"least needed\"). A reader that cannot read the image was run once and what it answered is in the note."
    echo
    echo "| Workload | Operation | Reader | Kind | s, $p1 | / fastest | / cp -r | s, $p2 | / fastest | / cp -r | Peak RSS MiB | Commands | Sectors | Read / least | DVD s | Heap KiB | Check | Note |"
    echo "|---|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"
    awk -F'\t' '
      FILENAME == ARGV[1] { n[$1]++; cat[$1, n[$1]] = $2; kind[$1, $2] = $3; stat[$1, $2] = $4; next }
      FILENAME == ARGV[2] { why[$1, $2, $3] = $4; next }
      FILENAME == ARGV[3] { r[1, $1, $2, $3] = $0; next }
      FILENAME == ARGV[4] { r[2, $1, $2, $3] = $0; next }
      FILENAME == ARGV[5] { m[$1, $2, $3] = $0; next }
      FILENAME == ARGV[6] { least[$1, $2] = $3; next }
      { np++; pw[np] = $1; po[np] = $2 }
      function f(rec, i,   a) { split(rec, a, "\t"); return a[i] }
      function usable(p, w, op, x) {
        return !((w, op, x) in why) && ((p, w, op, x) in r) && f(r[p, w, op, x], 8) == "ok" }
      function fastest(p, w, op, cls,   i, x, best, t) {
        best = -1
        for (i = 1; i <= n[op]; i++) {
          x = cat[op, i]
          if (kind[op, x] != cls || !usable(p, w, op, x)) continue
          t = f(r[p, w, op, x], 4) + 0
          if (best < 0 || t < best) best = t
        }
        return best }
      function cell(p, w, op, x, cls,   t, b, c) {
        if (!((p, w, op, x) in r)) return "- | - | -"
        t = f(r[p, w, op, x], 4) + 0
        b = fastest(p, w, op, cls)
        c = (op == "extract" && usable(p, w, op, "cp -r of the source tree")) ? f(r[p, w, op, "cp -r of the source tree"], 4) + 0 : -1
        return sprintf("%.4f | %s | %s", t, b > 0 ? sprintf("%.2fx", t / b) : "-",
                       (c > 0 && x != "cp -r of the source tree") ? sprintf("%.2fx", t / c) : "-") }
      END {
        for (k = 1; k <= np; k++) {
          w = pw[k]; op = po[k]; cls = (op == "extract") ? "extractor" : "sizes and dates"
          for (i = 1; i <= n[op]; i++) {
            x = cat[op, i]
            note = ((w, op, x) in why) ? why[w, op, x] : stat[op, x]
            if (note != "" && !((1, w, op, x) in r && !((w, op, x) in why))) {
              printf "| %s | %s | %s | %s | - | - | - | - | - | - | - | - | - | - | - | - | - | %s |\n", w, op, x, kind[op, x], note
              continue }
            if (!((1, w, op, x) in r)) continue   # not on this machine, or not for this image
            rss = f(r[1, w, op, x], 7); if ((2, w, op, x) in r && f(r[2, w, op, x], 7) > rss) rss = f(r[2, w, op, x], 7)
            chk = f(r[1, w, op, x], 8); if ((2, w, op, x) in r && f(r[2, w, op, x], 8) != chk) chk = chk "/" f(r[2, w, op, x], 8)
            mm = ((w, op, x) in m) ? m[w, op, x] : ""
            sec = mm != "" ? f(mm, 5) : ""
            rl = (sec != "" && least[w, op] > 0) ? sprintf("%.3f", sec / least[w, op]) : "-"
            heap = (mm != "" && f(mm, 11) != "-") ? sprintf("%.1f", f(mm, 11) / 1024) : "-"
            printf "| %s | %s | %s | %s | %s | %s | %.1f | %s | %s | %s | %s | %s | %s | %s |\n", w, op, x, kind[op, x],
              cell(1, w, op, x, cls), cell(2, w, op, x, cls), rss / 1024,
              mm != "" ? f(mm, 4) : "-", sec != "" ? sec : "-", rl, mm != "" ? f(mm, 9) : "-", heap, chk, f(r[1, w, op, x], 9)
          }
          if ((w, op, "least needed") in m)
            printf "| %s | %s | least needed | - | - | - | - | - | - | - | - | %s | %s | 1.000 | %s | - | - | bench/drive_model.py --image |\n",
              w, op, f(m[w, op, "least needed"], 4), f(m[w, op, "least needed"], 5), f(m[w, op, "least needed"], 9)
        }
      }' "$catalogue" "$cannot" "$rows1" "$rows2" "$models" "$least" "$pairs"
  fi
} >"$report"

cat "$report"
if [[ $append == 1 ]]; then
  [[ -f $RESULTS ]] || printf '# Benchmark results\n\nAppended by `bench/run.sh` (see bench/README.md); each section is one run.\n' >"$RESULTS"
  cat "$report" >>"$RESULTS"
  echo "bench: appended to $RESULTS" >&2
fi
