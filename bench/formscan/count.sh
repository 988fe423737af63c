#!/usr/bin/env bash
# Instruction counts of one table build (callgrind, BuildFormTables only) for
# each size and path, from an optimized host build in build/bench.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${ROOT}/build/bench"
[ -f "${BUILD}/build.ninja" ] || cmake --preset host -B "${BUILD}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "${BUILD}" --target bench_formscan >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
# valgrind 3.19 cannot read the DWARF 5 that clang writes; the symbols suffice.
objcopy --strip-debug "${BUILD}/bench/formscan/bench_formscan" "${work}/bench"
printf '%-6s %9s %14s %14s\n' path questions instructions "without pool"
for path in parse image; do
  for n in 100 1000 5000; do
    valgrind --tool=callgrind --callgrind-out-file="${work}/out" --toggle-collect='BuildFormTables*' \
      "${work}/bench" "${path}" "${n}" >/dev/null 2>&1
    total=$(callgrind_annotate "${work}/out" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
    pool=$(callgrind_annotate --inclusive=yes "${work}/out" |
      awk '/\?\?\?:host::Memory::(AllocatePool|FreePool)\(/ {gsub(",", "", $1); s += $1} END {print s + 0}')
    printf '%-6s %9d %14d %14d\n' "${path}" "${n}" "${total}" "$((total - pool))"
  done
done
