#!/usr/bin/env bash
# Compares, word by word, the text that pagesfilter prints for each corpus
# document with what the peer reader pages2text prints for it.
#
#   scripts/compare-words.sh [--show N] [BUILD_DIR] [CORPUS_DIR]
#
# BUILD_DIR   build tree holding cli/pagesfilter; default build/release
#             when it has one, else build/dev
# CORPUS_DIR  default ../shared/corpus beside the project; its pages09/ and
#             real/ folders are read (every *.pages zip file or bundle)
# --show N    after the table, the N most frequent words that only the peer
#             has and that only we have, for each document
#
# pagesfilter runs in its default text mode (no --ghost). pages2text is used
# only when it is on PATH; the script never installs it, and it is never a
# dependency of the product, only a program one may compare with.
# It reads directory bundles as they are; should it fail on one (non-zero
# exit, or nothing printed), the bundle is zipped into a temporary package
# and given to it once more. Temporary files live under one mktemp -d folder,
# removed on exit. Environment: PEER_TIMEOUT seconds per document (default
# 120).
#
# Words: both outputs are decoded as UTF-8, put in Unicode NFC form, and split
# into maximal runs of Unicode letters and digits (Python's [^\W_]+), case
# kept. Every other character separates words. Per document the two word
# multisets are compared:
#   only peer  sum over words of max(0, peer count - our count)
#   only ours  sum over words of max(0, our count - peer count)
# A document on which the peer failed (non-zero exit, timeout) or printed no
# word is marked in the note column and left out of the total's differences.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
show=0
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --show)
      [ $# -ge 2 ] || { echo "--show needs a number" >&2; exit 2; }
      show=$2; shift ;;
    --show=*) show=${1#--show=} ;;
    -h|--help) sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) args+=("$1") ;;
  esac
  shift
done
[[ "$show" =~ ^[0-9]+$ ]] || { echo "--show wants a whole number, not '$show'" >&2; exit 2; }
[ ${#args[@]} -le 2 ] || { echo "usage: $0 [--show N] [BUILD_DIR] [CORPUS_DIR]" >&2; exit 2; }

if [ ${#args[@]} -ge 1 ]; then
  build_dir=${args[0]}
elif [ -x "$root/build/release/cli/pagesfilter" ]; then
  build_dir=$root/build/release
else
  build_dir=$root/build/dev
fi
corpus=${args[1]:-$root/../shared/corpus}
pagesfilter=$build_dir/cli/pagesfilter
peer_timeout=${PEER_TIMEOUT:-120}

[ -x "$pagesfilter" ] || {
  echo "not built: $pagesfilter (build the pagesfilter_cli and pagesfilter targets)" >&2; exit 1; }
[ -d "$corpus" ] || { echo "no corpus folder: $corpus" >&2; exit 1; }
command -v python3 >/dev/null || { echo "missing: python3" >&2; exit 1; }

# --- the peer ----------------------------------------------------------------

command -v pages2text >/dev/null ||
  { echo "pages2text is not on PATH: nothing to compare with" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# has_text FILE: true when FILE holds anything but white space.
has_text() { grep -q '[^[:space:]]' "$1" 2>/dev/null; }

# run_peer INPUT OUT ERR: runs the peer, prints its exit status (124 = timeout).
run_peer() {
  local rc=0
  timeout "$peer_timeout" pages2text "$1" >"$2" 2>"$3" </dev/null || rc=$?
  echo "$rc"
}

# --- running both tools --------------------------------------------------------

docs=()
for sub in pages09 real; do
  [ -d "$corpus/$sub" ] || { echo "warning: no $corpus/$sub" >&2; continue; }
  while IFS= read -r -d '' d; do docs+=("$d"); done < <(
    find "$corpus/$sub" -mindepth 1 -maxdepth 1 -name '*.pages' \( -type f -o -type d \) -print0 |
      sort -z)
done
[ ${#docs[@]} -gt 0 ] || { echo "no *.pages documents under $corpus/pages09 or $corpus/real" >&2; exit 1; }

# One manifest line per document, tab-separated:
#   name  peer-status  peer-output  peer-stderr  our-status  our-output  our-stderr
# A status is "ok", "zipped" (peer given a temporary zip of the bundle),
# "timeout" or "exit N".
manifest=$tmp/manifest.tsv
: >"$manifest"
i=0
for doc in "${docs[@]}"; do
  i=$((i + 1))
  name=$(basename "$(dirname "$doc")")/$(basename "$doc")
  [ -d "$doc" ] && name+=/
  peer_out=$tmp/$i.peer.txt ours_out=$tmp/$i.ours.txt

  rc=$(run_peer "$doc" "$peer_out" "$tmp/$i.peer.err")
  peer_status=ok
  if [ -d "$doc" ] && { [ "$rc" -ne 0 ] || ! has_text "$peer_out"; } && command -v zip >/dev/null; then
    zipped=$tmp/$i.zipped.pages
    if (cd "$doc" && zip -q -r -X "$zipped" .); then
      rc2=$(run_peer "$zipped" "$tmp/$i.peer2.txt" "$tmp/$i.peer2.err")
      # take the zip's result when it has text, or when the bundle itself failed
      if [ "$rc2" -eq 0 ] && { has_text "$tmp/$i.peer2.txt" || [ "$rc" -ne 0 ]; }; then
        mv "$tmp/$i.peer2.txt" "$peer_out"; mv "$tmp/$i.peer2.err" "$tmp/$i.peer.err"
        rc=0; peer_status=zipped
      fi
      rm -f "$zipped"
    fi
  fi
  if [ "$rc" -eq 124 ]; then peer_status=timeout
  elif [ "$rc" -ne 0 ]; then peer_status="exit $rc"; fi

  rc=0
  "$pagesfilter" "$doc" >"$ours_out" 2>"$tmp/$i.ours.err" </dev/null || rc=$?
  ours_status=ok
  [ "$rc" -eq 0 ] || ours_status="exit $rc"

  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$peer_status" "$peer_out" "$tmp/$i.peer.err" \
    "$ours_status" "$ours_out" "$tmp/$i.ours.err" >>"$manifest"
done

# --- counting and printing -----------------------------------------------------

echo "Words of pagesfilter ($pagesfilter, text mode) against pages2text ($(pages2text --version 2>/dev/null | head -n 1 || echo '?'))"
echo "corpus: $corpus"
echo

python3 - "$manifest" "$show" <<'PY'
import collections
import re
import sys
import unicodedata

WORD = re.compile(r"[^\W_]+")


def words(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", errors="replace")
    return collections.Counter(WORD.findall(unicodedata.normalize("NFC", text)))


def last_message(path):
    with open(path, "rb") as f:
        lines = [l.strip() for l in f.read().decode("utf-8", errors="replace").splitlines()]
    lines = [l for l in lines if l]
    return ": " + lines[-1][:60] if lines else ""


manifest, show = sys.argv[1], int(sys.argv[2])
rows = []
for line in open(manifest, encoding="utf-8"):
    (name, peer_status, peer_out, peer_err,
     ours_status, ours_out, ours_err) = line.rstrip("\n").split("\t")
    peer = words(peer_out)
    ours = words(ours_out)
    notes = []
    compared = True
    if peer_status == "zipped":
        notes.append("peer read a zip of the bundle")
    elif peer_status == "timeout":
        notes.append("PEER TIMED OUT")
        compared = False
    elif peer_status != "ok":
        notes.append("PEER FAILED (%s%s)" % (peer_status, last_message(peer_err)))
        compared = False
    if compared and not peer:
        notes.append("PEER PRINTED NO WORDS")
        compared = False
    if ours_status != "ok":
        notes.append("OURS FAILED (%s%s)" % (ours_status, last_message(ours_err)))
        compared = False
    only_peer = peer - ours   # Counter subtraction keeps positive counts only
    only_ours = ours - peer
    rows.append(dict(name=name, peer=peer, ours=ours, only_peer=only_peer,
                     only_ours=only_ours, compared=compared, note="; ".join(notes)))

headers = ("document", "peer words", "our words", "only peer", "only ours", "note")


def cells(r):
    n_peer = sum(r["peer"].values())
    n_ours = sum(r["ours"].values())
    if r["compared"]:
        return (r["name"], str(n_peer), str(n_ours), str(sum(r["only_peer"].values())),
                str(sum(r["only_ours"].values())), r["note"])
    return (r["name"], str(n_peer), str(n_ours), "-", "-", r["note"])


done = [r for r in rows if r["compared"]]
total = ("total (%d of %d compared)" % (len(done), len(rows)),
         str(sum(sum(r["peer"].values()) for r in done)),
         str(sum(sum(r["ours"].values()) for r in done)),
         str(sum(sum(r["only_peer"].values()) for r in done)),
         str(sum(sum(r["only_ours"].values()) for r in done)),
         "")
table = [headers] + [cells(r) for r in rows] + [total]
width = [max(len(t[c]) for t in table) for c in range(5)]


def fmt(t):
    line = t[0].ljust(width[0]) + "".join("  " + t[c].rjust(width[c]) for c in range(1, 5))
    return (line + "  " + t[5]).rstrip()


print(fmt(headers))
print("-" * len(fmt(headers[:5] + ("",))))
for r in rows:
    print(fmt(cells(r)))
print("-" * len(fmt(headers[:5] + ("",))))
print(fmt(total))

if show > 0:
    def top(counter):
        items = sorted(counter.items(), key=lambda kv: (-kv[1], kv[0]))[:show]
        return ", ".join("%s x%d" % kv for kv in items) if items else "(none)"

    print()
    print("Most frequent differing words (word xTIMES), at most %d each:" % show)
    for r in rows:
        print()
        print(r["name"] + ("" if r["compared"] else "  [" + r["note"] + "]"))
        print("  only peer: " + top(r["only_peer"]))
        print("  only ours: " + top(r["only_ours"]))
PY
