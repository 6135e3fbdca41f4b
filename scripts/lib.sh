# What the project's shell scripts share; sourced by them:
#   . "$(dirname "$0")/lib.sh"
# Wine's programs, and throw-away prefixes that leave nothing behind.
KORVANE_WINE64=/usr/lib/wine/wine64
KORVANE_WINESERVER=/usr/lib/wine/wineserver64

# Makes a throw-away prefix in a new temporary folder, exports WINEPREFIX and
# WINEDEBUG=-all, and boots it. wine_prefix_drop, which an EXIT trap should
# call, removes it again.
wine_prefix_new() {
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine.XXXXXX")
  export WINEPREFIX WINEDEBUG=-all
  "$KORVANE_WINE64" wineboot -i >/dev/null 2>&1 || true
}

# Ends the server of WINEPREFIX and removes the prefix with the folder its
# server made in the temporary folder (named in the prefix's file
# "wineserver").
wine_prefix_drop() {
  [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || return 0
  "$KORVANE_WINESERVER" -k 2>/dev/null || true
  "$KORVANE_WINESERVER" -w 2>/dev/null || true
  local server
  server=$(cat "$WINEPREFIX/wineserver" 2>/dev/null || true)
  case $server in "" | */*) ;; *) rm -rf "${TMPDIR:-/tmp}/$server" ;; esac
  rm -rf "$WINEPREFIX"
}
