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
        wineserver -p
        # Makes the prefix; quick once it exists.
        wine wineboot -i || true
        ;;
    stop)
        wineserver -k || true
        ;;
esac
