#!/bin/sh
# Runs a Windows program of the cross build under wine, as the tests need it: quiet, without a
# display, without ALSA (so no test depends on a sound device or makes a sound), in one wine
# prefix that is prepared on first use.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winealsa.drv=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
unset DISPLAY
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/indir-wine}"
mkdir -p "$(dirname "$WINEPREFIX")"
# Parallel tests wait for the one that prepares the prefix.
flock "$WINEPREFIX.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1'
exec wine "$@"
