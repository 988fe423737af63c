#!/usr/bin/env bash
# Runs every libFuzzer harness briefly over its seed corpus. Harness fuzz_<name>
# takes its seeds from fuzz/<name>/corpus; new inputs go to a scratch folder so
# the repository's corpus stays small.
set -euo pipefail
BUILD="${1:-build/fuzz}"
SECONDS_EACH="${FUZZ_SECONDS:-10}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
shopt -s nullglob
fuzzers=("${BUILD}"/fuzzers/fuzz_*)
if [ "${#fuzzers[@]}" -eq 0 ]; then
  echo "run-fuzzers: no harnesses built"
  exit 0
fi
for f in "${fuzzers[@]}"; do
  name="$(basename "$f")"; name="${name#fuzz_}"
  scratch="${BUILD}/corpus-work/${name}"
  mkdir -p "${scratch}"
  seeds=()
  [ -d "${ROOT}/fuzz/${name}/corpus" ] && seeds=("${ROOT}/fuzz/${name}/corpus")
  echo "run-fuzzers: ${name} for ${SECONDS_EACH}s"
  "$f" -max_total_time="${SECONDS_EACH}" -rss_limit_mb=2048 -print_final_stats=0 "${scratch}" "${seeds[@]}" \
    >"${BUILD}/${name}.log" 2>&1 || { tail -40 "${BUILD}/${name}.log"; echo "run-fuzzers: ${name} FAILED"; exit 1; }
done
echo "run-fuzzers: all harnesses ran clean"
