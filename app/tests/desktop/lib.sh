# Shared steps of the desktop tests: a private X display (Xvfb, or Xorg with the dummy driver
# for two monitors), openbox, the StatusNotifierWatcher helper, the application, and bounded
# waits. Everything started here is stopped by its PID when the test ends. Run under
# dbus-run-session, so the session bus is the test's own.
set -euo pipefail

: "${ZARVO_POS:?path of zarvo-pos}" "${SNI_WATCHER:?path of the watcher helper}" "${ARTIFACTS:?folder for artifacts}"
T=$(mktemp -d /tmp/zarvo-desktop.XXXXXX)
PIDS=()
cleanup() {
  local rc=$?
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  if [[ $rc -ne 0 ]]; then
    echo "--- application log"; cat "$T"/app*.log 2>/dev/null | tail -60 || true
  fi
  rm -rf "$T"
  exit $rc
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# wait_for SECONDS COMMAND...: polls every 0.1 s.
wait_for() {
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

export HOME=$T/home XDG_CONFIG_HOME=$T/config XDG_DATA_HOME=$T/data XDG_CACHE_HOME=$T/cache XDG_RUNTIME_DIR=$T/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none WEBKIT_A11Y=0 LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
export ASAN_OPTIONS=detect_leaks=0 ZARVO_LOG=zarvo_core=info,zarvo_pos=info
unset WAYLAND_DISPLAY
# The accessibility stack would be started on demand (at-spi-bus-launcher, its registry), and
# WebKit asks for its bus with a blocking call on the main thread: on a busy machine that stalls
# start-up past the tests' waits. The test's own session bus serves as the accessibility bus.
export AT_SPI_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-}

# A display of its own: Xvfb picks a free number and writes it to the fd we give it.
start_xvfb() {
  mkfifo "$T/xvfb.fd"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$T/xvfb.fd" >"$T/xvfb.log" 2>&1 &
  PIDS+=($!)
  local n=""
  read -r -t 20 n <"$T/xvfb.fd" || fail "Xvfb did not start"
  export DISPLAY=":$n"
  wait_for 20 xdpyinfo || fail "Xvfb does not answer"
}

# Two monitors side by side, 1280x800 each: Xorg with the dummy driver (Xvfb shows GTK one).
start_two_monitors() {
  cat >"$T/xorg.conf" <<'CONF'
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 64000
EndSection
Section "Monitor"
  Identifier "m0"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "s0"
  Device "dummy"
  Monitor "m0"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2560 800
  EndSubSection
EndSection
CONF
  mkfifo "$T/xorg.fd"
  Xorg -displayfd 3 -config "$T/xorg.conf" -logfile "$T/xorg.log" -nolisten tcp -noreset \
    -novtswitch -sharevts 3>"$T/xorg.fd" >"$T/xorg.out" 2>&1 &
  PIDS+=($!)
  local n=""
  read -r -t 30 n <"$T/xorg.fd" || { cat "$T/xorg.log" >&2 || true; fail "Xorg did not start"; }
  export DISPLAY=":$n"
  wait_for 20 xdpyinfo || fail "Xorg does not answer"
  xrandr --newmode 1280x800 83.50 1280 1352 1480 1680 800 803 809 831 -hsync +vsync 2>/dev/null || true
  for o in DUMMY0 DUMMY1; do xrandr --addmode "$o" 1280x800; done
  xrandr --fb 2560x800 --output DUMMY0 --mode 1280x800 --pos 0x0 --output DUMMY1 --mode 1280x800 --pos 1280x0
  xrandr --query >/dev/null
}

start_wm() {
  openbox --sm-disable >"$T/openbox.log" 2>&1 &
  PIDS+=($!)
  wait_for 20 xprop -root _NET_SUPPORTING_WM_CHECK || fail "openbox did not start"
}

start_watcher() {
  "$SNI_WATCHER" >"$T/sni.out" 2>"$T/sni.err" &
  PIDS+=($!)
  wait_for 20 grep -q ready "$T/sni.out" || fail "the StatusNotifierWatcher helper did not start"
}

# start_fixture_server SITE [CERT KEY]: the fixture pages of SITE on loopback (https with a
# certificate and key); port is its port, and every report the pages post is a line of
# $T/reports.
start_fixture_server() {
  : "${FIXTURES:?}"
  python3 "$FIXTURES/fixture_server.py" "$1" "$T/reports" "${@:2}" >"$T/port" &
  PIDS+=($!)
  wait_for 20 test -s "$T/port" || fail "the fixture server did not start"
  port=$(head -1 "$T/port")
}
reported() { grep -qxF -- "$1" "$T/reports" 2>/dev/null; }

# free_port: a loopback port the kernel has just given out and nothing listens on.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# write_config JSON: config.json of the test's data directory.
write_config() {
  mkdir -p "$XDG_CONFIG_HOME/zarvo"
  chmod 700 "$XDG_CONFIG_HOME/zarvo"
  printf '%s\n' "$1" >"$XDG_CONFIG_HOME/zarvo/config.json"
}

# start_app [ARGS...]: the application in the background; APP is its PID.
start_app() {
  "$ZARVO_POS" "$@" >"$T/app.log" 2>&1 &
  APP=$!
  PIDS+=($APP)
}

app_logged() { grep -qF -- "$1" "$T/app.log"; }
# logged_in_order A B...: each message first appears after the one before it.
logged_in_order() {
  local last=0 n m
  for m in "$@"; do
    n=$(grep -nF -- "$m" "$T/app.log" | head -1 | cut -d: -f1)
    [[ -n "$n" && $n -gt $last ]] || fail "start-up order: \"$m\" is missing or too early"
    last=$n
  done
}
wait_logged() { wait_for "${2:-60}" app_logged "$1" || fail "the application did not log: $1"; }

# The visible top-level window with this exact title.
window_id() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
has_window() { [[ -n "$(window_id "$1")" ]]; }
wait_window() { wait_for "${2:-60}" has_window "$1" || fail "no window titled $1"; window_id "$1"; }
is_viewable() { xwininfo -id "$1" | grep -q "Map State: IsViewable"; }

# The tray item registered with the watcher: "<bus name> <object path>".
tray_item() { tail -1 "$T/sni.out" | grep -v ready; }
has_tray_item() { [[ -n "$(tray_item)" ]]; }
menu_layout() {
  local name obj menu
  read -r name obj < <(tray_item)
  menu=$(gdbus call --session --dest "$name" --object-path "$obj" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu | sed -E "s/^\(<objectpath '([^']*)'>,\)$/\1/")
  gdbus call --session --dest "$name" --object-path "$menu" --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'
}
# click_menu LABEL: the menu entry with that label, chosen over dbusmenu.
click_menu() {
  local name obj menu id
  read -r name obj < <(tray_item)
  menu=$(gdbus call --session --dest "$name" --object-path "$obj" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu | sed -E "s/^\(<objectpath '([^']*)'>,\)$/\1/")
  id=$(menu_layout | python3 -c '
import re, sys
text, want = sys.stdin.read(), sys.argv[1]
for m in re.finditer(r"\((\d+), \{([^}]*)\}", text):
    if "'"'"'label'"'"': <'"'"'%s'"'"'>" % want in m.group(2):
        print(m.group(1)); break
' "$1")
  [[ -n "$id" ]] || fail "no tray entry $1"
  gdbus call --session --dest "$name" --object-path "$menu" --method com.canonical.dbusmenu.Event -- \
    "$id" clicked '<int32 0>' 0 >/dev/null
}
