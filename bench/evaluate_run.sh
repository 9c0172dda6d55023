#!/usr/bin/env bash
# A full `evaluate` run on generated mail with the full-size benchmark models (random weights):
# wall time, peak memory and the time spent inside the inference runtime, side by side with the
# inference floor (evaluate_floor_bench: the same session runs replayed one after another on all
# cores) and the ratio of the two.
#
#   bench/evaluate_run.sh [--count N] [--seed S] [--threads T] [--build-dir DIR] [--keep] [--no-floor]
#
# --threads T sets PELLUCOR_THREADS=T for evaluate and the floor (default: every physical core).
# Builds evaluate, gen_mail_corpus and bench_models (about 350 MB of models, once), writes N
# messages (default 5000, seed 7) and their ground truth into a temporary folder, lays out a
# temporary XDG_DATA_HOME whose models/minilm-l6-v2 and models/ner link to the benchmark models,
# and runs evaluate under /usr/bin/time -v with PELLUCOR_PROFILE_RUNTIME=1. Prints the report and
# the figures; --keep leaves the temporary folder in place. Never run by CI or ctest.
set -euo pipefail

count=5000
seed=7
keep=0
threads=""
floor=1
repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build"

usage() {
  echo "Usage: bench/evaluate_run.sh [--count N] [--seed S] [--threads T] [--build-dir DIR] [--keep] [--no-floor]" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case "$1" in
    --count) [ $# -ge 2 ] || usage; count=$2; shift 2 ;;
    --seed) [ $# -ge 2 ] || usage; seed=$2; shift 2 ;;
    --build-dir) [ $# -ge 2 ] || usage; build=$(cd "$2" && pwd); shift 2 ;;
    --threads) [ $# -ge 2 ] || usage; threads=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-floor) floor=0; shift ;;
    *) usage ;;
  esac
done
[[ "$count" =~ ^[1-9][0-9]*$ ]] || usage
[[ "$seed" =~ ^[0-9]+$ ]] || usage
[[ -z "$threads" || "$threads" =~ ^[1-9][0-9]*$ ]] || usage
if [ -n "$threads" ]; then export PELLUCOR_THREADS=$threads; fi

if [ ! -x /usr/bin/time ]; then
  echo "evaluate_run: /usr/bin/time is missing; run scripts/setup (Debian package 'time')" >&2
  exit 1
fi

cmake --build "$build" -j4 --target evaluate gen_mail_corpus bench_models evaluate_floor_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/pellucor-evaluate-run.XXXXXX")
if [ "$keep" = 0 ]; then
  trap 'rm -rf "$work"' EXIT
fi

"$build/tools/gen_mail_corpus" --count "$count" --seed "$seed" --mbox "$work/mail.mbox" --truth "$work/truth.jsonl"

models="$work/data/com.pellucor/models"
mkdir -p "$models/minilm-l6-v2" "$models/ner"
for f in model.onnx tokenizer.json; do
  ln -s "$build/bench-models/minilm_l6_shape/$f" "$models/minilm-l6-v2/$f"
  ln -s "$build/bench-models/distilbert_ner_shape/$f" "$models/ner/$f"
done

echo "evaluate_run: $count messages (seed $seed, $(du -h "$work/mail.mbox" | cut -f1) mbox) in $work"
status=0
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
XDG_DATA_HOME="$work/data" PELLUCOR_PROFILE_RUNTIME=1 \
  /usr/bin/time -v -o "$work/time.txt" "$build/evaluate" "$work/mail.mbox" "$work/truth.jsonl" \
  >"$work/report.txt" 2>"$work/stderr.txt" || status=$?

cat "$work/report.txt"
if [ "$status" != 0 ]; then
  cat "$work/stderr.txt" >&2
  echo "evaluate_run: evaluate exited with status $status" >&2
  exit "$status"
fi

# "Elapsed (wall clock) time (h:mm:ss or m:ss): 1:02.34" -> seconds
wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt" |
  awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }')
rss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
cpu_user=$(sed -n 's/.*User time (seconds): //p' "$work/time.txt")
cpu_sys=$(sed -n 's/.*System time (seconds): //p' "$work/time.txt")
runtime=$(sed -n 's/^runtime seconds: //p' "$work/stderr.txt")

echo
echo "messages:               $count"
echo "wall time:              ${wall} s"
echo "CPU time (user + sys):  ${cpu_user} s + ${cpu_sys} s"
echo "peak memory (max RSS):  $(awk -v k="$rss_kb" 'BEGIN { printf "%.0f MB", k / 1024 }')"
echo "inference runtime:      $(awk -v r="$runtime" -v w="$wall" 'BEGIN { printf "%.2f s (%.1f %% of the wall time)", r, 100 * r / w }')"
echo "per message:            $(awk -v w="$wall" -v n="$count" 'BEGIN { printf "%.1f ms", 1000 * w / n }')"
echo "threads:                ${threads:-all physical cores}"
echo "load average before:    $load_before"

if [ "$floor" = 1 ]; then
  XDG_DATA_HOME="$work/data" "$build/bench/evaluate_floor_bench" "$work/mail.mbox" "$work/truth.jsonl" >"$work/floor.txt"
  floor_s=$(sed -n 's/^floor seconds: //p' "$work/floor.txt")
  sed -n 's/^/floor bench: /p' "$work/floor.txt"
  echo "inference floor:        ${floor_s} s"
  echo "evaluate / floor:       $(awk -v w="$wall" -v f="$floor_s" 'BEGIN { printf "%.2f", w / f }')"
fi
