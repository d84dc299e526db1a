#!/usr/bin/env bash
# Runs one end-to-end test module in a world of its own: a network namespace (its own loopback,
# so fixed ports never collide), a private /tmp (its own X display number and sockets), an X
# display and a session bus. Everything the test started is gone when it ends.
#   isolated.sh MODULE
set -euo pipefail
if [ -z "${KELBRI_ISOLATED:-}" ]; then
  own=(-n -m)
  [ "$(id -u)" -eq 0 ] || own=(-r -n -m)
  exec env KELBRI_ISOLATED=1 unshare "${own[@]}" --propagation private bash "$0" "$@"
fi
mount -t tmpfs -o mode=1777 tmpfs /tmp
ip link set lo up
# A default route, so that the page counts itself online; a test takes it away to go offline.
ip route add default dev lo
# -noreset: a server that resets when its last client leaves refuses the next one for a moment.
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" \
  "${PYTHON3:-/usr/bin/python3}" -m unittest -v "$1"
