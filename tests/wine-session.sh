#!/bin/sh
# Starts or stops the wine session that the Windows end-to-end tests share:
# a private prefix, made on first use, and one persistent wineserver, so that
# each run of texeol.exe starts in a fraction of a second.
#   wine-session.sh start|stop PREFIX
set -e
export WINEPREFIX="$2" WINEDEBUG=-all
# The server and the services that wineboot leaves running outlive this
# script: they must not hold on to the output that ctest waits to see closed.
exec </dev/null >/dev/null 2>&1
case "$1" in
    start)
        mkdir -p "$WINEPREFIX"
        # A server left over from an earlier session is not persistent.
        wineserver -k || true
        wineserver -w
        wineserver -p
        # Makes the prefix, quickly once it exists. Without the 32-bit part
        # of wine it reports a failure that the 64-bit texeol.exe never meets.
        wine wineboot -i || true
        ;;
    stop)
        wineserver -k || true
        ;;
esac
