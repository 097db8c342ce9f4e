#!/usr/bin/env bash
# The real program in tmux on a demo installation whose files live on a server of the test's
# own, through a restart of that server (pg_ctl restart -m fast and -m immediate): idle on
# page 1 (the buildings list then opens), with the buildings list open (PgDn then pages on)
# and with the calculator open (then the list opens); each ends with Esc and status 0. And a
# server that stays down longer than Reconnexio=2: the reconnection message, then the
# lost-connection message and status 1.
#   store/server_reconnect_test.sh BUILD_DIR [restart|down]
# Exit status 77 (skipped) when no PostgreSQL server or tmux is installed.
set -euo pipefail
build=$(cd "$1" && pwd)
part=${2:-all}
source=$(cd "$(dirname "$0")/.." && pwd)
ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 || exit 77
command -v tmux >/dev/null || exit 77
work=$(mktemp -d "${TMPDIR:-/tmp}/talmidor_reconnect.XXXXXX")
chmod 755 "$work"
socket=talmidor_reconnect_$$
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

cat >"$work/run.sh" <<'SCRIPT'
set -euo pipefail
export TALMIDOR_STORE=postgresql: TALMIDOR_STORE_SCHEMA=reconnect_$CASE
as_owner=()
[ "$(id -u)" -eq 0 ] && as_owner=(runuser -u postgres --)
server() { "${as_owner[@]}" "$TALMIDOR_TEST_SERVER_BIN/pg_ctl" -D "$TALMIDOR_TEST_SERVER_DATA" "$@" >/dev/null 2>&1; }
root=$WORK/$CASE
python3 "$SOURCE/demo/make-installation" "$root" --keyedfile "$BUILD/keyedfile" --language CAT \
  --date 20260315 --units 600 --classic-screen >"$WORK/$CASE.make.log" 2>&1
if [ -n "$RECONNEXIO" ]; then
  printf '[Dades]\r\nReconnexio=%s\r\n' "$RECONNEXIO" >>"$root/Kelo.ini"
fi

t() { tmux -u -L "$SOCKET" "$@"; }
screen() { t capture-pane -p -t t; }
fail() {
  echo "FAILED ($CASE): $*" >&2
  screen >&2 || true
  exit 1
}
# Waits (10 s at most) until the screen shows the text.
wait_for() {
  for _ in $(seq 100); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "never showed: $1"
}
# Waits until the cursor stands at row, column (counted from 1).
wait_cursor() {
  for _ in $(seq 100); do
    [ "$(t display-message -p -t t '#{cursor_y} #{cursor_x}')" = "$(($1 - 1)) $(($2 - 1))" ] && return 0
    sleep 0.1
  done
  fail "the cursor never came to $1,$2"
}
status=$WORK/$CASE.status
rm -f "$status"
t -f /dev/null start-server \; set-option -g status off \; set-option -g remain-on-exit on \
  \; set-option -g default-terminal screen \; new-session -d -s t -x 80 -y 25 -c "$root" \
  -e ZUBROOT="$root/" -e ZUBEXE="$root/bin/" -e ZUBTMP="$root/T01/" \
  -e TALMIDOR_STORE="$TALMIDOR_STORE" -e TALMIDOR_STORE_SCHEMA="$TALMIDOR_STORE_SCHEMA" \
  -e PGHOST="$PGHOST" -e PGPORT="$PGPORT" -e PGUSER="$PGUSER" -e PGDATABASE="$PGDATABASE" \
  "sh -c '$BUILD/talmidor; echo \$? >$status'"
wait_for "CONCEPTES A EMETRE :"
t send-keys -t t Down
wait_cursor 5 34

case $CASE in
  idle-*)
    server -m "${CASE#idle-}" -w restart || fail "the server did not restart"
    t send-keys -t t F4
    wait_for "╔══ Finques ═"
    wait_for "015  "
    ;;
  list-*)
    t send-keys -t t F4
    wait_for "015  "
    server -m "${CASE#list-}" -w restart || fail "the server did not restart"
    t send-keys -t t NPage
    wait_for "016  "
    ;;
  calc-*)
    t send-keys -t t M-x
    wait_for "└────"
    server -m "${CASE#calc-}" -w restart || fail "the server did not restart"
    t send-keys -t t -l "7*6="
    wait_for "42  │"
    t send-keys -t t Escape
    wait_cursor 5 34
    t send-keys -t t F4
    wait_for "015  "
    ;;
  down)
    server -m fast -w stop || fail "the server did not stop"
    t send-keys -t t F4
    wait_for "TORNANT A CONNECTAR AMB EL SERVIDOR DE DADES. (ESC: SORTIR)"
    screen >"$WORK/reconnecting.screen"
    wait_for "S'HA PERDUT LA CONNEXIÓ AMB EL SERVIDOR DE DADES"
    t send-keys -t t Enter
    ;;
esac
# Esc closes the list and leaves the form.
for _ in $(seq 50); do
  [ -s "$status" ] && break
  [ "$CASE" = down ] || t send-keys -t t Escape
  sleep 0.3
done
[ -s "$status" ] || fail "the program did not end"
echo "$CASE ended with status $(cat "$status")"
t kill-server
SCRIPT

run_case() {
  local name=$1 reconnexio=$2 expected=$3
  CASE=$name RECONNEXIO=$reconnexio WORK=$work SOURCE=$source BUILD=$build SOCKET=$socket \
    "$source/scripts/with-test-server" bash "$work/run.sh" >"$work/$name.log" 2>&1 || {
    cat "$work/$name.log" >&2
    echo "FAILED: $name" >&2
    exit 1
  }
  grep -qx "$name ended with status $expected" "$work/$name.log" || {
    cat "$work/$name.log" >&2
    echo "FAILED: $name did not end with status $expected" >&2
    exit 1
  }
}

if [ "$part" = all ] || [ "$part" = restart ]; then
  for mode in fast immediate; do
    run_case "idle-$mode" "" 0
    run_case "list-$mode" "" 0
    run_case "calc-$mode" "" 0
  done
fi
if [ "$part" = all ] || [ "$part" = down ]; then
  run_case down 2 1
fi
echo "passed"
