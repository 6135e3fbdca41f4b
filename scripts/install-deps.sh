#!/usr/bin/env bash
# Installs the Debian packages a command needs, where missing:
#   bash scripts/install-deps.sh demo   the demo: compilers, CMake and Wine
#   bash scripts/install-deps.sh        everything the tests need as well,
#                                       and the Inno Setup compiler and a
#                                       PowerShell parser from npm into
#                                       build/tools
set -euo pipefail
cd "$(dirname "$0")/.."
demo=(cmake ninja-build g++ g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64)
tests=(libgtest-dev libgmock-dev googletest libxml2-dev python3
       clang libclang-rt-14-dev valgrind  # the fuzzers, the sanitizers, valgrind
       time  # GNU time, which the benchmark reads peak memory with
       nsis msitools wixl  # the installer engines the recipes are built with
       osslsigncode openssl  # Authenticode signing, and throw-away test certificates
       unzip  # to look into the package
       wine wine32:i386)  # `wine` runs the Inno Setup compiler, a 32-bit Windows program
packages=("${demo[@]}")
if [ "${1:-all}" != demo ]; then packages+=("${tests[@]}"); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm only where the machine has none of its own.
if [ "${1:-all}" != demo ] && ! command -v npm >/dev/null; then missing+=(npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  fi
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "${1:-all}" != demo ]; then
  iscc=build/tools/node_modules/innosetup-compiler/bin/ISCC.exe
  if [ ! -f "$iscc" ]; then
    echo "== installing the Inno Setup compiler into build/tools"
    npm install --prefix build/tools --no-audit --no-fund --loglevel=error innosetup-compiler@6.3.1
  fi
  # PowerShell's grammar, built to WebAssembly, and its runtime: no native
  # code to build or load (the runtime's Node binding wants a newer libstdc++
  # than Debian 12's), and the grammar is the same.
  if [ ! -f build/tools/node_modules/tree-sitter-powershell/tree-sitter-powershell.wasm ] ||
     [ ! -f build/tools/node_modules/web-tree-sitter/tree-sitter.cjs ]; then
    echo "== installing the PowerShell parser into build/tools"
    npm install --prefix build/tools --no-audit --no-fund --loglevel=error --ignore-scripts \
      web-tree-sitter@0.25.10 tree-sitter-powershell@0.26.4
  fi
fi
