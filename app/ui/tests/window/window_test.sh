#!/usr/bin/env bash
# The agent page in the real application window (WebKitGTK, the injected bridge, the real
# commands): window_test.sh CASE. Driven from the keyboard as a person would; what it changes
# is read back from config.json, a printer on 127.0.0.1 and screenshots.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../tests/desktop/lib.sh"
case_name=${1:?case}
mkdir -p "$ARTIFACTS"
# No print spooler: the plugged-in list stays empty, so the page's keyboard order is known.
export CUPS_SERVER=$T/no-cups.sock

shot() { import -window "$1" "$2"; }
# Waits until the page has settled (two screenshots alike, not one flat colour): the boot cover
# and its spinner are gone.
wait_settled() {
  local w=$1 out=$2 deadline=$((SECONDS + 60))
  shot "$w" "$T/a.png"
  while ((SECONDS < deadline)); do
    sleep 0.5
    shot "$w" "$T/b.png"
    # A blinking caret may differ between the two; nothing else may.
    if (($(compare -metric AE "$T/a.png" "$T/b.png" null: 2>&1) < 100)) &&
       [[ $(convert "$T/b.png" -format '%[fx:standard_deviation>0]' info:) == 1 ]]; then
      cp "$T/b.png" "$out"
      return 0
    fi
    mv "$T/b.png" "$T/a.png"
  done
  fail "the page did not settle"
}
# Puts the keyboard at the top of the page (the wordmark) and presses Tab n times, then KEY.
press_after_tabs() {
  local w=$1 n=$2 key=$3
  xdotool windowactivate --sync "$w" 2>/dev/null || true
  xdotool mousemove --window "$w" 110 25 click 1
  for ((i = 0; i < n; i++)); do xdotool key Tab; done
  xdotool key "$key"
}
config_has() { python3 -c 'import json,sys; c=json.load(open(sys.argv[1])); sys.exit(0 if eval(sys.argv[2]) else 1)' "$XDG_CONFIG_HOME/zarvo/config.json" "$1"; }
# The tab bar of a window screenshot (its labels are in the page's language).
tabs_of() { convert "$1" -crop 1040x44+0+72 +repage "$2"; }

station() { # station ID NAME PORT
  printf '{"id":"%s","endpoint":{"kind":"socket","host":"127.0.0.1","port":%s},"channelId":"*","channelName":"","collectionIds":[],"collectionName":"%s","multiple":false,"type":"receipt","withPrice":false,"markAdditions":false,"withSound":true,"active":true,"receivesReceipts":true,"fontSize":"normal","language":"mongolian","paperWidth":"80","dpi":"203","codepage":"mongolian","codepageTable":null,"raster":false,"rasterCommand":"gsV0","density":"printer","ticketGap":"normal"}' "$1" "$3" "$2"
}
# A till that is set up but cannot reach any back office: the key is there, the address is a
# closed port on this machine, so nothing leaves it.
onboarded_config() { # onboarded_config KEY PRINTERS_JSON
  write_config "{\"apiUrl\":\"http://127.0.0.1:9/graphql\",\"apiKey\":\"$1\",\"printers\":[$2],\"failoverTo\":null,\"posUrl\":\"http://127.0.0.1:9\",\"posCacheHours\":0,\"autoOpenPos\":false,\"autoStart\":false,\"adminUrl\":\"\",\"adminKey\":\"\",\"onboarded\":true,\"posDomainMigrated\":true,\"kitchenPaused\":false}"
}

case "$case_name" in
activation)
  # A fresh data directory: the activation screen, in Mongolian, and nothing written.
  start_xvfb; start_wm; start_watcher; start_app
  w=$(wait_window zarvo-pos)
  wait_settled "$w" "$ARTIFACTS/window-activation-mn.png"
  [[ ! -e "$XDG_CONFIG_HOME/zarvo/config.json" ]] || fail "looking at the page wrote config.json"
  # The header's ENG stays in reach above the screen, in the window's top right corner.
  xdotool mousemove --window "$w" 996 25 click 1
  wait_settled "$w" "$ARTIFACTS/window-activation-en.png"
  [[ $(compare -metric AE "$ARTIFACTS/window-activation-mn.png" "$ARTIFACTS/window-activation-en.png" null: 2>&1) != 0 ]] ||
    fail "ENG on the activation screen changed nothing"
  ;;
printing)
  # A test print from the Printers tab reaches the printer; the kitchen card writes config.json.
  python3 - "$T/printer.port" "$T/printer.bin" <<'PY' &
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(4)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
out = open(sys.argv[2], "ab", buffering=0)
while True:
    c, _ = s.accept()
    c.settimeout(5)
    try:
        while (d := c.recv(65536)):
            out.write(d)
    except OSError:
        pass
    c.close()
PY
  PIDS+=($!)
  wait_for 20 test -s "$T/printer.port" || fail "the loopback printer did not start"
  onboarded_config "" "$(station till-1 Till "$(cat "$T/printer.port")")"
  start_xvfb; start_wm; start_watcher; start_app
  w=$(wait_window zarvo-pos)
  wait_settled "$w" "$T/home.png"
  # wordmark, МОН, ENG, POS, monitor, start, Home, Printers: Tab 7 is the Printers tab.
  press_after_tabs "$w" 7 Return
  # Then Settings, search, add by hand, refresh, and the first station's test print.
  for ((k = 0; k < 5; k++)); do xdotool key Tab; done
  xdotool key Return
  wait_for 20 python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); sys.exit(0 if d[:2]==b"\x1b@" else 1)' "$T/printer.bin" ||
    { shot "$w" "$ARTIFACTS/window-test-print-failed.png"; fail "the test ticket did not reach the printer"; }
  wait_settled "$w" "$ARTIFACTS/window-test-print-mn.png"
  # Back to the Home tab from the test-print button (refresh, add by hand, search, Settings,
  # Printers, Home), then on to the kitchen card (Printers, Settings, the gauge, View, the card).
  for ((k = 0; k < 6; k++)); do xdotool key shift+Tab; done
  xdotool key Return
  for ((k = 0; k < 5; k++)); do xdotool key Tab; done
  xdotool key space
  wait_for 20 config_has 'c["kitchenPaused"] is True' || fail "the kitchen toggle did not write config.json"
  wait_settled "$w" "$ARTIFACTS/window-kitchen-mn.png"
  ;;
language)
  # ENG is kept by the window's storage and the page starts in English after a restart.
  onboarded_config "" ""
  start_xvfb; start_wm; start_watcher; start_app
  w=$(wait_window zarvo-pos)
  wait_settled "$w" "$T/mn.png"
  press_after_tabs "$w" 2 Return
  xdotool mousemove --window "$w" 110 25 click 1
  wait_settled "$w" "$T/en.png"
  tabs_of "$T/mn.png" "$T/mn-tabs.png"; tabs_of "$T/en.png" "$T/en-tabs.png"
  [[ $(compare -metric AE "$T/mn-tabs.png" "$T/en-tabs.png" null: 2>&1) != 0 ]] || fail "ENG changed nothing"
  wait_for 20 has_tray_item || fail "the tray item did not register"
  click_menu "Гарах / Quit"
  wait_for 30 bash -c "! kill -0 $APP" || fail "quit did not end the application"
  start_app
  w=$(wait_window zarvo-pos)
  wait_settled "$w" "$ARTIFACTS/window-restarted-en.png"
  tabs_of "$ARTIFACTS/window-restarted-en.png" "$T/again-tabs.png"
  [[ $(compare -metric AE "$T/en-tabs.png" "$T/again-tabs.png" null: 2>&1) == 0 ]] ||
    fail "after a restart the page is not in the language chosen before"
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
