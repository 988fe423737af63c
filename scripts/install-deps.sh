#!/usr/bin/env bash
# Installs every Debian package the project needs, and the LibTomMath sources
# for the firmware build. Does nothing when everything is already present.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
THIRD_PARTY="${ROOT}/build/third_party"

PACKAGES=(
  clang lld llvm cmake ninja-build make
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libclang-rt-14-dev
  libtommath-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev
  qemu-system-x86 ovmf
  python3 python3-pyte python3-unicorn
  mtools dosfstools
  clang-format dpkg-dev ccache
  valgrind
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# LibTomMath's C sources for the freestanding firmware build, taken from
# Debian's source package (never copied into the repository).
TOMMATH_DIR="${THIRD_PARTY}/libtommath"
if [ ! -f "${TOMMATH_DIR}/tommath.h" ]; then
  if ! apt-cache showsrc libtommath >/dev/null 2>&1 || [ -z "$(apt-cache showsrc libtommath 2>/dev/null)" ]; then
    SRC_LIST=/etc/apt/sources.list.d/project-deb-src.sources
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$SRC_LIST" >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
      grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $SUDO tee /etc/apt/sources.list.d/project-deb-src.list >/dev/null
    fi
    $SUDO apt-get update -q
  fi
  mkdir -p "${THIRD_PARTY}/src"
  (cd "${THIRD_PARTY}/src" && apt-get source -q --download-only libtommath >/dev/null 2>&1 || apt-get source -q libtommath)
  (cd "${THIRD_PARTY}/src" && rm -rf extract && mkdir extract && dpkg-source -x --skip-patches ./libtommath_*.dsc extract/libtommath >/dev/null)
  rm -rf "${TOMMATH_DIR}"
  mv "${THIRD_PARTY}/src/extract/libtommath" "${TOMMATH_DIR}"
  rm -rf "${THIRD_PARTY}/src/extract"
  echo "install-deps: LibTomMath sources in ${TOMMATH_DIR}"
fi
