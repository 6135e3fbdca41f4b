#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: natively,
# natively under ASan and UBSan, and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

bash scripts/install-deps.sh

# Everything made in the temporary folder goes when the command ends, the
# Wine prefix with the folder its server made there; the last check shows it.
leftovers() { (cd "${TMPDIR:-/tmp}" && ls -d korvane-* wine-* 2>/dev/null || true) | sort; }
before=$(leftovers)
user_before=$(id -u korvane-test 2>/dev/null || true)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvane-test.XXXXXX")
trap 'wine_prefix_drop; rm -rf "$scratch"' EXIT

for preset in native sanitize windows; do
  echo "== build: $preset"
  # The demo may have configured a build without the tests.
  cmake --preset "$preset" -DKORVANE_TESTS=ON -DKORVANE_BENCH=ON >/dev/null
  cmake --build --preset "$preset"
done

echo "== test: native"
ctest --preset native
echo "== test: native under ASan and UBSan"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset sanitize

echo "== test: Windows build under Wine"
wine_prefix_new
ctest --preset windows
wine_prefix_drop
unset WINEPREFIX

echo "== checks of the shipped .exe"
for exe in korvane-register korvane-unregister; do bash scripts/check-exe.sh build/windows/$exe.exe; done

echo "== the package"
cmake --build --preset windows --target package >/dev/null
package=build/windows/korvane-register-$(sed -n 's/^project(korvane_register VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)-win64
unpacked=$scratch/package
unzip -q "$package.zip" -d "$unpacked"
(cd "$unpacked/$(basename "$package")" && ls && sha256sum -c SHA256SUMS && cmp korvane-register.exe "$OLDPWD/build/windows/korvane-register.exe" &&
 cmp README.md "$OLDPWD/package/README.md" && cmp REFERENCE.md "$OLDPWD/package/REFERENCE.md" &&
 for recipe in $(cd "$OLDPWD" && git ls-files installers) CHANGELOG.md; do cmp "$recipe" "$OLDPWD/$recipe"; done)
python3 scripts/check-line-ends.py "$unpacked"

echo "== two builds from two copies of the source are the same"
bash scripts/check-reproducible.sh

echo "== signing"
bash scripts/check-signing.sh build/windows

echo "== the native program once under valgrind"
tree=$scratch/valgrind
mkdir -p "$tree/Autodesk/Revit/Addins/"{2021,Vendor/2022,.hidden/2023}
APPDATA="$tree" valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=all \
  build/native/korvane-register "$tree/K.dll" "$tree/i.png" "Text" "Desc" || [ $? -ne 99 ] || exit 1
[ -s "$tree/Autodesk/Revit/Addins/Vendor/2022/ExportToKorvane.addin" ]
echo "valgrind: no error"

echo "== the scan benchmark, briefly, so that it keeps working (its figures judge nothing here)"
python3 bench/scan.py --sizes 300 --runs 1
python3 bench/read_addin.py --runs 1

# KORVANE_FUZZ_SECONDS=0 leaves the fuzzing out, for a quicker run.
if [ "${KORVANE_FUZZ_SECONDS:-30}" -gt 0 ]; then
  echo "== fuzzing, ${KORVANE_FUZZ_SECONDS:-30}s a target"
  bash scripts/fuzz.sh "${KORVANE_FUZZ_SECONDS:-30}"
fi
echo "== nothing left behind but build/"
wine_prefix_drop
rm -rf "$scratch"
left=$(comm -13 <(echo "$before") <(leftovers))
[ -z "$left" ] || { echo "left in ${TMPDIR:-/tmp}: $left"; exit 1; }
[ -n "$user_before" ] || ! id korvane-test >/dev/null 2>&1 || { echo "the test user korvane-test is left"; exit 1; }
echo "all tests passed"
