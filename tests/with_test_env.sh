#!/usr/bin/env bash
# Runs a command with what the integration and gui tests need: a private session
# bus with an unlocked Secret Service (gnome-keyring), the accessibility bus, and
# an X display (Xvfb) with a small window manager so that dialogs take focus.
set -uo pipefail
if [ -z "${VANTRY_TEST_ENV_INNER:-}" ]; then
  export VANTRY_TEST_ENV_INNER=1
  exec dbus-run-session -- bash "$0" "$@"
fi

runtime=$(mktemp -d /tmp/vantry-env.XXXXXX)
export XDG_RUNTIME_DIR="$runtime"
export HOME="${VANTRY_TEST_HOME:-$runtime/home}"
mkdir -p "$HOME"
# The keyring daemon reads its unlock password from standard input.
echo -n "vantry-test" | gnome-keyring-daemon --unlock --components=secrets >"$runtime/keyring.env" 2>/dev/null
while IFS= read -r line; do export "${line?}"; done < <(grep = "$runtime/keyring.env")

if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$runtime/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if kill -0 $xvfb 2>/dev/null; then export DISPLAY=":$n"; break; fi
  done
fi
if command -v matchbox-window-manager >/dev/null && [ -n "${DISPLAY:-}" ]; then
  matchbox-window-manager -use_titlebar no >/dev/null 2>&1 &
  wm=$!
fi
if [ -x /usr/libexec/at-spi-bus-launcher ]; then
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  atspi=$!
fi
export GTK_MODULES=gail:atk-bridge
export NO_AT_BRIDGE=0
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

"$@"
rc=$?
for p in ${atspi:-} ${wm:-} ${xvfb:-}; do kill "$p" 2>/dev/null; done
rm -rf "$runtime"
exit $rc
