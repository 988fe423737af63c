#!/usr/bin/env bash
# Runs `make test` the way a new machine sees the project: a fresh clone of
# the committed HEAD in a new temporary folder, an empty TMPDIR of its own and
# no build tree. Leftovers of earlier runs in this checkout (build trees,
# files under /tmp) hide faults that a new user meets at once; this finds them.
# Uncommitted changes are not part of the clone.
#
# usage: scripts/fresh-clone-test.sh [--keep] [make targets...]   (default: test)
#   --keep   keep the clone and its TMPDIR afterwards (their folder is printed)
#   e.g.     scripts/fresh-clone-test.sh unit-test
#
# The run fails when make fails, and also when the tests left anything in
# their TMPDIR: every test must remove what it made.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

keep=0
if [ "${1:-}" = "--keep" ]; then
  keep=1
  shift
fi
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then targets=(test); fi

commit="$(git -C "${ROOT}" rev-parse HEAD)"
work="$(mktemp -d "${TMPDIR:-/tmp}/fresh-clone-XXXXXX")"
cleanup() {
  if [ "${keep}" -eq 1 ]; then
    echo "fresh-clone-test: kept ${work}"
  else
    rm -rf "${work}"
  fi
}
trap cleanup EXIT

echo "fresh-clone-test: cloning ${commit} into ${work}/src"
git clone --quiet --no-checkout --no-hardlinks "${ROOT}" "${work}/src"
git -C "${work}/src" checkout --quiet --detach "${commit}"
mkdir "${work}/tmp"

status=0
(cd "${work}/src" && env TMPDIR="${work}/tmp" make "${targets[@]}") || status=$?
if [ "${status}" -ne 0 ]; then
  echo "fresh-clone-test: make ${targets[*]} failed with status ${status}" >&2
  exit "${status}"
fi

left="$(find "${work}/tmp" -mindepth 1 -maxdepth 1 | head -20)"
if [ -n "${left}" ]; then
  echo "fresh-clone-test: the tests left files in their TMPDIR:" >&2
  echo "${left}" >&2
  exit 1
fi
echo "fresh-clone-test: make ${targets[*]} passed in a fresh clone"
