#!/usr/bin/env bash
# The desktop application under a private X display and session bus: desktop_test.sh CASE.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
case_name=${1:?case}

case "$case_name" in
startup)
  # First start with no configuration: the agent window with its title and size, painted; the
  # tray, nothing else; the start-up lines in their order.
  start_xvfb; start_wm; start_watcher; start_app
  w=$(wait_window zarvo-pos)
  wait_logged "tray icon ready; closing the window will hide it"
  geo=$(xwininfo -id "$w")
  grep -q "Width: 1040" <<<"$geo" || fail "main width: $geo"
  grep -q "Height: 760" <<<"$geo" || fail "main height: $geo"
  xprop -id "$w" _NET_WM_NAME | grep -q '"zarvo-pos"' || fail "title"
  # Painted: the screenshot is not one flat colour (kept as an artifact).
  mkdir -p "$ARTIFACTS"
  wait_for 30 bash -c "import -window $w '$ARTIFACTS/main-window.png' &&
    [[ \$(convert '$ARTIFACTS/main-window.png' -format '%[fx:standard_deviation>0]' info:) == 1 ]]" ||
    fail "the main window stays blank"
  logged_in_order "logging to disk" "tray icon ready; closing the window will hide it"
  ! grep -q "POS window opened" "$T/app.log" || fail "a POS window opened without a configuration"
  [[ ! -e "$XDG_CONFIG_HOME/autostart/zarvo-pos.desktop" ]] || fail "launch at login touched"
  ;;
tray)
  # The menu read and clicked over D-Bus: close hides, "open" shows, "quit" ends with 0.
  start_xvfb; start_wm; start_watcher; start_app
  w=$(wait_window zarvo-pos)
  wait_logged "tray icon ready"
  wait_for 20 has_tray_item || fail "the tray item did not register"
  read -r name obj < <(tray_item)
  props=$(gdbus call --session --dest "$name" --object-path "$obj" \
    --method org.freedesktop.DBus.Properties.GetAll org.kde.StatusNotifierItem)
  grep -q "'Id': <'zarvo'>" <<<"$props" || fail "tray id: $props"
  grep -q "'Title': <'Zarvo — захиалга хэвлэж байна'>" <<<"$props" || fail "tray title: $props"
  layout=$(menu_layout)
  python3 - "$layout" <<'PY' || fail "tray menu: $layout"
import re, sys
labels = re.findall(r"'label': <'([^']*)'>|'type': <'(separator)'>", sys.argv[1])
got = [a or b for a, b in labels]
want = ["Принтер удирдах / Printer settings", "POS нээх / Open POS", "Дэлгэц 2 / Second monitor",
        "separator", "Гарах / Quit"]
sys.exit(0 if got == want else 1)
PY
  wmctrl -c zarvo-pos
  wait_for 20 bash -c "! xwininfo -id $w | grep -q IsViewable" || fail "closing did not hide the window"
  wait_logged "window hidden; the agent is still printing"
  kill -0 "$APP" || fail "closing ended the application"
  click_menu "Принтер удирдах / Printer settings"
  wait_for 20 is_viewable "$w" || fail "the tray's open entry did not show the window"
  click_menu "Дэлгэц 2 / Second monitor"
  wait_logged "could not open the order monitor from the tray"
  click_menu "Гарах / Quit"
  rc=0; wait_for 30 bash -c "! kill -0 $APP" || fail "quit did not end the application"
  wait "$APP" || rc=$?
  [[ $rc -eq 0 ]] || fail "quit ended with $rc"
  wait_logged "exiting from the tray"
  ;;
second-launch)
  # A second launch with a link hands over to the first and ends at once, without a window; the
  # link itself is never logged.
  start_xvfb; start_wm; start_watcher; start_app
  wait_window zarvo-pos >/dev/null
  wait_logged "tray icon ready"
  before=$(xdotool search --onlyvisible --name . 2>/dev/null | wc -l)
  rc=0; timeout 20 "$ZARVO_POS" "zarvo-pos://activate?key=SecretKey123&token=tok" >"$T/app-second.log" 2>&1 || rc=$?
  [[ $rc -eq 0 ]] || fail "the second launch ended with $rc"
  wait_logged "second launch handed to the running instance"
  [[ $(grep -c "second launch handed" "$T/app.log") -eq 1 ]] || fail "hand-over logged more than once"
  after=$(xdotool search --onlyvisible --name . 2>/dev/null | wc -l)
  [[ $before -eq $after ]] || fail "the second launch opened a window"
  ! grep -rq "SecretKey123" "$T/app.log" "$T/app-second.log" "$XDG_CONFIG_HOME/zarvo/logs" || fail "the link was logged"
  kill -0 "$APP" || fail "the first instance ended"
  ;;
autostart)
  # Onboarded with launch at login on: the autostart entry starts this executable; off: removed.
  write_config '{"apiUrl": "https://api.zarvo.invalid/graphql", "onboarded": true, "autoStart": true, "autoOpenPos": false}'
  start_xvfb; start_watcher; start_app
  wait_logged "tray icon ready"
  entry="$XDG_CONFIG_HOME/autostart/zarvo-pos.desktop"
  wait_for 20 test -f "$entry" || fail "no autostart entry"
  grep -qx "Exec=$(realpath "$ZARVO_POS")" "$entry" || grep -qx "Exec=$ZARVO_POS" "$entry" || fail "Exec: $(cat "$entry")"
  grep -qx "Type=Application" "$entry" || fail "Type"
  ! grep -q "POS window opened" "$T/app.log" || fail "autoOpenPos false opened the POS"
  kill "$APP"; wait "$APP" 2>/dev/null || true
  write_config '{"apiUrl": "https://api.zarvo.invalid/graphql", "onboarded": true, "autoStart": false, "autoOpenPos": false}'
  start_app
  wait_logged "tray icon ready"
  wait_for 20 test ! -e "$entry" || fail "the autostart entry stayed"
  ! app_logged "could not set launch-at-login" || fail "removing warned"
  ;;
bridge)
  # The bridge answers the agent window's own page; a framed page of another origin cannot call
  # it, not even through the native function it finds in its own frame; the point-of-sale page
  # of an origin the capabilities do not name is refused.
  : "${ZARVO_POS_FIXTURE:?}" "${FIXTURES:?}"
  start_fixture_server "$FIXTURES/fixtures/site"
  write_config "{\"apiUrl\": \"https://api.zarvo.invalid/graphql\", \"onboarded\": true, \"autoStart\": false,
    \"autoOpenPos\": true, \"posUrl\": \"http://127.0.0.1:$port/pos.html\"}"
  # The default browser is a script that notes each address it is asked to open.
  mkdir -p "$XDG_DATA_HOME/applications"
  printf '#!/bin/sh\necho "$1" >>"%s"\n' "$T/browser" >"$T/fake-browser"; chmod 755 "$T/fake-browser"
  printf '[Desktop Entry]\nType=Application\nName=Browser\nExec=%s %%u\nMimeType=x-scheme-handler/http;\n' \
    "$T/fake-browser" >"$XDG_DATA_HOME/applications/fake-browser.desktop"
  printf '[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
  start_xvfb; start_wm; start_watcher
  ZARVO_POS=$ZARVO_POS_FIXTURE start_app
  wait_logged "bridge main app_version=${ZARVO_APP_VERSION:?}"
  wait_logged "bridge main unknown=command \`no_such_command\` not found"
  wait_logged "bridge main keys=apiUrl"
  wait_logged "POS window opened"
  wait_window "Zarvo POS" >/dev/null
  logged_in_order "logging to disk" "tray icon ready; closing the window will hide it" "POS window opened"
  for line in "frame zarvo=undefined" "frame parent blocked SecurityError" \
      "frame native ok=false command \`log_ipc\` is not allowed in the window \`main\`" \
      "pos zarvo=object" "pos refused command \`log_ipc\` is not allowed in the window \`pos\`"; do
    wait_for 30 reported "$line" || { cat "$T/reports" >&2 || true; fail "not reported: $line"; }
  done
  # New-window requests of the point-of-sale page (a target=_blank link, window.open in a click)
  # go to the browser, each exactly once, and open no window of ours.
  pos=$(window_id "Zarvo POS")
  read -r _ _ pw ph < <(xwininfo -id "$pos" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print 0, 0, w, h}')
  before=$(xdotool search --onlyvisible --name . 2>/dev/null | wc -l)
  xdotool mousemove --window "$pos" $((pw / 4)) $((ph / 2)) click 1
  wait_for 20 grep -q opened-by-link "$T/browser" || fail "the link did not reach the browser"
  xdotool mousemove --window "$pos" $((pw * 3 / 4)) $((ph / 2)) click 1
  wait_for 20 grep -q opened-by-script "$T/browser" || fail "window.open did not reach the browser"
  wait_for 20 reported "pos window.open gave null" || fail "window.open did not answer null"
  [[ $(grep -cx "http://127.0.0.1:$port/opened-by-link" "$T/browser") -eq 1 ]] || fail "link: $(cat "$T/browser")"
  [[ $(grep -cx "http://127.0.0.1:$port/opened-by-script" "$T/browser") -eq 1 ]] || fail "script: $(cat "$T/browser")"
  [[ $(xdotool search --onlyvisible --name . 2>/dev/null | wc -l) -eq $before ]] || fail "a window opened"
  ! app_logged "forged" || fail "a framed page reached a command"
  ! app_logged "pos page call" || fail "the point-of-sale page of another origin reached a command"
  ;;
update)
  # From an installation at the build's version: the agent interface checks a loopback https
  # manifest, downloads a package made by scripts/update-package and signed with the test key,
  # installs it beside the running version and relaunches into it (the new version's launcher
  # writes a mark).
  : "${ZARVO_POS_FIXTURE:?}" "${FIXTURES:?}" "${UPDATE_KEY_DIR:?}" "${UPDATE_PACKAGE:?}" "${EXTENSION:?}"
  : "${ZARVO_APP_VERSION:?}"
  # The offered version: the build's with its last number one higher.
  next="${ZARVO_APP_VERSION%.*}.$(( ${ZARVO_APP_VERSION##*.} + 1 ))"
  inst=$T/inst; v=$inst/versions/$ZARVO_APP_VERSION
  mkdir -p "$v/bin" "$v/lib/zarvo-pos" "$inst/bin"
  # A hard link where the file system allows it: the test binary is large.
  ln "$ZARVO_POS_FIXTURE" "$v/bin/zarvo-pos" 2>/dev/null || cp "$ZARVO_POS_FIXTURE" "$v/bin/zarvo-pos"
  cp "$EXTENSION" "$v/lib/zarvo-pos/"
  echo "$ZARVO_APP_VERSION" >"$v/VERSION"
  ln -s "versions/$ZARVO_APP_VERSION" "$inst/current"; ln -s ../current/bin/zarvo-pos "$inst/bin/zarvo-pos"
  # The new version: its launcher only leaves a mark with its arguments.
  stage=$T/stage; mkdir -p "$stage/bin" "$T/site"
  echo "$next" >"$stage/VERSION"
  printf '#!/bin/sh\necho "%s started" >"%s"\n' "$next" "$T/relaunched" >"$stage/bin/zarvo-pos"
  chmod 755 "$stage/bin/zarvo-pos"
  "$UPDATE_PACKAGE" "$stage" "$T/site/zarvo-pos-$next.tar.gz" "$UPDATE_KEY_DIR/key.sec" >/dev/null
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$T/tls.key" -out "$T/tls.crt" 2>/dev/null
  start_fixture_server "$T/site" "$T/tls.crt" "$T/tls.key"
  python3 - "$T/site" "$port" "$next" <<'PY'
import base64, json, sys
site, port, version = sys.argv[1], sys.argv[2], sys.argv[3]
sig = open(f"{site}/zarvo-pos-{version}.tar.gz.minisig", "rb").read()
json.dump({"version": version, "notes": "test", "pub_date": "2026-12-22T00:00:00Z",
           "url": f"https://127.0.0.1:{port}/zarvo-pos-{version}.tar.gz",
           "signature": base64.b64encode(sig).decode()}, open(f"{site}/latest.json", "w"))
PY
  write_config "{\"apiUrl\": \"https://api.zarvo.invalid/graphql\", \"onboarded\": false,
    \"posUrl\": \"https://127.0.0.1:$port/pos.html?update=1\"}"
  export ZARVO_FIXTURE_UPDATE_URL="https://127.0.0.1:$port/latest.json" ZARVO_FIXTURE_UPDATE_CA="$T/tls.crt"
  start_xvfb; start_watcher
  ZARVO_POS="$inst/bin/zarvo-pos" start_app
  wait_logged "update offer=$next"
  wait_logged "update installed"
  wait_for 60 test -s "$T/relaunched" || fail "no relaunch into the new version"
  [[ $(readlink "$inst/current") == "versions/$next" ]] || fail "current is $(readlink "$inst/current")"
  [[ -x "$v/bin/zarvo-pos" ]] || fail "the old version was not kept"
  ;;
order-monitor)
  # Two monitors (Xorg with the dummy driver): the tray's "Second monitor" opens the order monitor
  # filling the monitor the agent window is not on; its page has no bridge and its calls are
  # refused.
  start_fixture_server "$FIXTURES/fixtures/site"
  write_config "{\"apiUrl\": \"https://api.zarvo.invalid/graphql\", \"posUrl\": \"http://127.0.0.1:$port/mon/\"}"
  start_two_monitors; start_watcher; start_app
  wait_logged "tray icon ready"
  wait_for 20 has_tray_item || fail "the tray item did not register"
  click_menu "Дэлгэц 2 / Second monitor"
  wait_logged "order monitor window opened on the second display"
  app_logged "url=http://127.0.0.1:$port/mon/order" || fail "monitor address"
  on_second() { xwininfo -root -tree | grep -F '"Zarvo — Order Monitor"' | grep -q '1280x800+1280+0'; }
  wait_for 30 on_second || fail "the order monitor is not on the second monitor: $(xwininfo -root -tree | grep -F Order)"
  for line in "monitor zarvo=undefined" \
      "monitor native ok=false command \`show_agent_ui\` is not allowed in the window \`order_monitor\`"; do
    wait_for 30 reported "$line" || { cat "$T/reports" >&2 || true; fail "not reported: $line"; }
  done
  ;;
events)
  # The print agent's events reach the listeners of the agent window's page, as JSON with its
  # members in order, and stop at a listener that let go; the order monitor, a page without the
  # bridge, gets none. The till's back office is a closed loopback port, so its order stream
  # reports itself degraded after its third attempt, and again after its fourth.
  : "${ZARVO_POS_FIXTURE:?}" "${FIXTURES:?}"
  start_fixture_server "$FIXTURES/fixtures/site"
  closed=$(free_port)
  write_config "{\"apiUrl\": \"http://127.0.0.1:$closed/graphql\", \"apiKey\": \"events-key\",
    \"adminUrl\": \"http://127.0.0.1:$closed/graphql\", \"autoStart\": false, \"autoOpenPos\": false,
    \"posUrl\": \"http://127.0.0.1:$port/mon/\", \"printers\": [{\"id\": \"k1\",
    \"endpoint\": {\"kind\": \"socket\", \"host\": \"127.0.0.1\", \"port\": $closed}, \"channelId\": \"*\",
    \"channelName\": \"All\", \"collectionIds\": [\"12\"], \"collectionName\": \"Kitchen\", \"multiple\": false,
    \"type\": \"normal\", \"withPrice\": true, \"withSound\": false, \"active\": true}]}"
  start_two_monitors; start_watcher
  ZARVO_POS=$ZARVO_POS_FIXTURE start_app
  wait_logged "print worker started"
  wait_for 20 has_tray_item || fail "the tray item did not register"
  click_menu "Дэлгэц 2 / Second monitor"
  wait_logged "order monitor window opened on the second display"
  wait_for 30 reported "monitor listening" || fail "the order monitor page did not load"
  events() { grep -c "bridge main event subscription/" "$T/app.log" || true; }
  more_than() { (($(events) > $1)); }
  # Two events, at least one of them after the order monitor listened.
  seen=$(events)
  wait_for 60 more_than "$((seen > 1 ? seen : 1))" || fail "the agent window's page got $(events) agent events"
  app_logged "bridge main event subscription/degraded keys=source,kind,reason,attempts" ||
    fail "event: $(grep "bridge main event" "$T/app.log")"
  [[ $(grep -c "bridge main event once" "$T/app.log") -eq 1 ]] || fail "a listener that let go was still called"
  ! grep -q "^monitor got event" "$T/reports" || fail "the order monitor got an event: $(cat "$T/reports")"
  ;;
web-cache)
  # A purge empties the point-of-sale view's caches but keeps its cookie: the cached script is
  # fetched again, with the session cookie the page got before the purge.
  start_fixture_server "$FIXTURES/fixtures/site"
  write_config "{\"apiUrl\": \"https://api.zarvo.invalid/graphql\", \"onboarded\": true, \"autoStart\": false,
    \"autoOpenPos\": true, \"posUrl\": \"http://127.0.0.1:$port/cache/page.html\"}"
  start_xvfb; start_watcher
  ZARVO_POS=$ZARVO_POS_FIXTURE start_app
  hits() { grep -c "^GET /cache/asset.js" "$T/reports" 2>/dev/null || true; }
  pages() { grep -c "^GET /cache/page.html" "$T/reports" 2>/dev/null || true; }
  at_least() { (($($1) >= $2)); }
  wait_for 60 at_least pages 4 || fail "the page did not navigate: $(cat "$T/reports" 2>/dev/null)"
  [[ $(hits) -eq 1 ]] || fail "the script was not taken from the cache: $(hits) fetches"
  kill -USR1 "$APP"
  wait_logged "POS web cache purged"
  wait_for 30 at_least hits 2 || fail "the script was not fetched again after the purge"
  grep "^GET /cache/asset.js" "$T/reports" | sed -n 2p | grep -q "cookie=session=kept" ||
    fail "the cookie did not survive the purge: $(cat "$T/reports")"
  ;;
inspector)
  # WebKit's inspector variables leave the environment before WebKit starts: nothing listens on
  # the addresses they name, and WebKit's helper processes never see them. A build without
  # automation ignores the flag that would keep them.
  start_xvfb; start_wm; start_watcher
  listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
  helpers() { pgrep -P "$APP"; }
  for flag in "" --automation; do
    http=$(free_port); remote=$(free_port)
    export WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:$http WEBKIT_INSPECTOR_SERVER=127.0.0.1:$remote
    start_app ${flag:+"$flag"}
    unset WEBKIT_INSPECTOR_HTTP_SERVER WEBKIT_INSPECTOR_SERVER
    wait_window zarvo-pos >/dev/null
    wait_logged "tray icon ready"
    # The server would be listening once WebKit has started its helper processes.
    wait_for 30 helpers || fail "WebKit started no helper process"
    ! listening "$http" || fail "the inspector listens on $http (flag: ${flag:-none})"
    ! listening "$remote" || fail "the remote inspector listens on $remote (flag: ${flag:-none})"
    for pid in $(helpers); do
      ! tr '\0' '\n' <"/proc/$pid/environ" | grep -q '^WEBKIT_INSPECTOR' || fail "helper $pid has an inspector variable"
    done
    line=$(grep -F "web inspector off; its variables were removed from the environment" "$T/app.log") ||
      fail "no line says the variables were removed"
    [[ $(wc -l <<<"$line") -eq 1 ]] || fail "logged more than once: $line"
    grep -q "INFO .*names=.*WEBKIT_INSPECTOR_HTTP_SERVER" <<<"$line" && grep -q "WEBKIT_INSPECTOR_SERVER" <<<"$line" ||
      fail "the line does not name both variables: $line"
    kill "$APP"; wait "$APP" 2>/dev/null || true
  done
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "ok $case_name"
