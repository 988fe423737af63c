#!/usr/bin/env bash
# Instruction counts of entering setup (callgrind, the entry only: from the
# boot flow's EnterSetup to the first page flushed and setup waiting for a
# key) for each size and path, from an optimized host build in build/bench,
# with the growth from the size before (x10 questions, then x5).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${ROOT}/build/bench"
[ -f "${BUILD}/build.ninja" ] || cmake --preset host -B "${BUILD}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "${BUILD}" --target bench_setupentry >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
# valgrind 3.19 cannot read the DWARF 5 that clang writes; the symbols suffice.
objcopy --strip-debug "${BUILD}/bench/setupentry/bench_setupentry" "${work}/bench"
count() {
  valgrind --tool=callgrind --callgrind-out-file="${work}/out" --collect-atstart=no \
    --toggle-collect='host::Session::Idle*' "${work}/bench" "$@" \
    >"${work}/log" 2>&1 || { cat "${work}/log" >&2; exit 1; }
  total=$(callgrind_annotate "${work}/out" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  # The host platform's pool bookkeeping (it fills every fresh and freed
  # block to catch stale reads, which firmware pools do not).
  pool=$(callgrind_annotate --inclusive=yes "${work}/out" |
    awk '/\?\?\?:host::Memory::(AllocatePool|FreePool)\(/ {gsub(",", "", $1); s += $1} END {print s + 0}')
  echo "${total} $((total - pool))"
}
printf '%-6s %-6s %9s %13s %18s %13s\n' path layout questions instructions growth "without pool"
for path in parse image; do
  for layout in pages one; do
    extra=()
    [ "${layout}" = one ] && extra=(one)
    previous=""
    for n in 100 1000 5000; do
      read -r total nopool < <(count "${path}" "${n}" "${extra[@]}")
      ratio=""
      [ -n "${previous}" ] && ratio=$(awk -v a="${total}" -v b="${previous}" -v n="${n}" -v m="${previous_n}" \
        'BEGIN {printf "x%.2f for x%d", a / b, n / m}')
      printf '%-6s %-6s %9d %13d %18s %13d\n' "${path}" "${layout}" "${n}" "${total}" "${ratio}" "${nopool}"
      previous="${total}"
      previous_n="${n}"
    done
  done
done
