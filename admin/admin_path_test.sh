#!/usr/bin/env bash
# The administrator's whole path with the built programs, as the administrator guide tells it:
# an installation with the sample data, moved to a throwaway PostgreSQL server (given a
# password the log must not show), checked; an operator lists the buildings in tmux; a
# Kelo.ini set back to SQLite by hand is refused by the program and by check; a backup taken on
# the server is restored into a fresh SQLite installation whose exports equal the original's;
# the log of operations holds the move and the restore, and no password.
#   admin/admin_path_test.sh BUILD_DIR
# Runs beside the server of PGHOST/PGPORT when scripts/with-test-server started one, else
# starts its own. Exit 77 (skipped) without tmux or a PostgreSQL server to start.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)

command -v tmux >/dev/null || {
  echo "skipped: no tmux"
  exit 77
}
if [ -z "${TALMIDOR_TEST_SERVER_BIN:-}" ]; then
  compgen -G "/usr/lib/postgresql/*/bin/initdb" >/dev/null || {
    echo "skipped: no PostgreSQL server to start"
    exit 77
  }
  exec "$source_dir/scripts/with-test-server" "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/talmidor_admin_path.XXXXXX")
chmod 755 "$work"
socket=talmidor_admin_path_$$
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
admin=$build/talmidor-admin
keyedfile=$build/keyedfile
files=(TVRebut TRemeses PropietV FinquesV DepartaV CobramV)

# Waits up to TENTHS tenths of a second for TEXT on SESSION's screen.
wait_for() {
  local session=$1 text=$2 tenths=$3
  for _ in $(seq "$tenths"); do
    tmux -L "$socket" capture-pane -p -t "$session" | grep -q "$text" && return 0
    sleep 0.1
  done
  return 1
}
screen() { tmux -L "$socket" capture-pane -p -t "$1"; }
# Starts the operator's program on terminal T01 in a tmux session of its own; the shell shows
# its exit status after it as "ENDED N".
operator() {
  tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 -s "$1" \
    "env TERM=xterm '$admin' run '$office' T01; echo ENDED \$?; sleep 60"
}
# Every data file of installation ROOT as CSV into directory DEST.
export_all() {
  local root=$1 dest=$2
  mkdir -p "$dest"
  for f in "${files[@]}"; do
    ZUBROOT=$root/ "$keyedfile" export "$root/DADES/$f.dat" --fields "$root/ddf/$f.fields" \
      >"$dest/$f.csv" || fail "export of $root/DADES/$f.dat"
  done
}

# 1. A new installation with the sample data and one terminal; its exports are the yardstick.
office=$work/office
"$admin" init "$office" --sample >/dev/null
"$admin" add-terminal "$office" T01 >/dev/null
"$admin" check "$office" >/dev/null || fail "check of the new installation"
export_all "$office" "$work/original"
[ "$(wc -l <"$work/original/FinquesV.csv")" -gt 1 ] || fail "no sample buildings"

# 2. The move to the server, the connection string with a password (the server trusts, so any
# password will do); nothing the command prints may show it.
secret=Pw-$$-never-shown
schema=admin_path_$$
server="host=$PGHOST port=$PGPORT dbname=${PGDATABASE:-postgres} user=${PGUSER:-postgres} password=$secret"
ZUBROOT=$office/ "$keyedfile" migrate "$office/" --to postgresql --server "$server" \
  --schema "$schema" >"$work/migrate.out" 2>&1 || fail "migrate: $(cat "$work/migrate.out")"
grep -q "the data files are on the PostgreSQL server" "$work/migrate.out" ||
  fail "migrate said: $(cat "$work/migrate.out")"
! grep -q "$secret" "$work/migrate.out" "$office/Kelo.ini" || fail "the password was shown or written"
grep -q "^Motor=PostgreSQL" <(tr -d '\r' <"$office/Kelo.ini") || fail "Kelo.ini does not say PostgreSQL"
[ -f "$office/DadesMogudes.ini" ] || fail "no mark of the move"
compgen -G "$office/DADES.sqlite-*" >/dev/null || fail "the SQLite files were not kept aside"
"$admin" check "$office" >"$work/check.out" || fail "check after the move: $(cat "$work/check.out")"
export_all "$office" "$work/on-server"
diff -r "$work/original" "$work/on-server" >/dev/null || fail "the server's records differ"
# A role the schema gave no rights (the operators' role left out) is named by check at once.
"$TALMIDOR_TEST_SERVER_BIN/psql" -q -v ON_ERROR_STOP=1 -c "CREATE ROLE $schema LOGIN" >/dev/null
cp -p "$office/Kelo.ini" "$work/Kelo.ini.server"
sed -i "s/^Servidor=\(.*\) user=[a-z]*\r\$/Servidor=\1 user=$schema\r/" "$office/Kelo.ini"
status=0
"$admin" check "$office" >"$work/check.out" || status=$?
if [ "$status" != 1 ] || ! grep -q "(status 46).*server-init --operators" "$work/check.out"; then
  fail "check with a role without rights ended with $status: $(cat "$work/check.out")"
fi
cp -p "$work/Kelo.ini.server" "$office/Kelo.ini"
"$TALMIDOR_TEST_SERVER_BIN/psql" -q -c "DROP ROLE $schema" >/dev/null

# 3. An operator lists the buildings: Enter takes the date, F4 on the building field opens
# the list, which shows the sample's first building.
operator op1
wait_for op1 "CONCEPTES A EMETRE" 150 || fail "the operator has no form: $(screen op1)"
first=$(python3 -c 'import csv, sys; print(next(csv.DictReader(open(sys.argv[1])))["address"])' \
  "$work/original/FinquesV.csv")
tmux -L "$socket" send-keys -t op1 Enter
sleep 0.5
tmux -L "$socket" send-keys -t op1 F4
wait_for op1 "${first:0:20}" 100 || fail "no list of buildings with $first: $(screen op1)"
# Esc closes the list, then Esc leaves the form (the list closed, the form may still be
# drawing: Esc again until the program has ended).
tmux -L "$socket" send-keys -t op1 Escape
for _ in 1 2 3; do
  sleep 1
  screen op1 | grep -q "ENDED" && break
  tmux -L "$socket" send-keys -t op1 Escape
done
wait_for op1 "ENDED" 100 || true
screen op1 | grep -q "ENDED 0" || fail "the operator's program did not end with 0: $(screen op1)"

# 4. Kelo.ini set back to SQLite by hand: the program, check and keyedfile refuse, naming where
# the data are, and nothing is made in DADES.
sed -i 's/^Motor=PostgreSQL/Motor=SQLite/' "$office/Kelo.ini"
operator op2
wait_for op2 "LES DADES D'AQUESTA INSTAL" 150 || fail "the program did not refuse: $(screen op2)"
screen op2 | grep -q "($schema)" ||
  fail "the program's message does not name where the data are: $(screen op2)"
tmux -L "$socket" send-keys -t op2 Enter
wait_for op2 "ENDED" 100 || true
screen op2 | grep -q "ENDED 1" || fail "the program did not end with 1: $(screen op2)"
status=0
"$admin" check "$office" >"$work/check.out" || status=$?
[ "$status" = 1 ] || fail "check ended with $status on the split settings"
grep -q "^Kelo.ini.*keyedfile migrate moved" "$work/check.out" || fail "check: $(cat "$work/check.out")"
status=0
ZUBROOT=$office/ "$keyedfile" stat "$office/DADES/FinquesV.dat" >/dev/null 2>&1 || status=$?
[ "$status" = 78 ] || fail "keyedfile ended with $status on the split settings, not 78"
[ -z "$(ls "$office/DADES")" ] || fail "data files were made in DADES: $(ls "$office/DADES")"
cp -p "$work/Kelo.ini.server" "$office/Kelo.ini"
"$admin" check "$office" >/dev/null || fail "check with Kelo.ini put right again"

# 5. A backup on the server, restored into a fresh SQLite installation: the same records.
"$keyedfile" backup "$office" "$work/backup" >/dev/null || fail "backup on the server"
"$keyedfile" verify "$work/backup" >/dev/null || fail "verify of the server's backup"
fresh=$work/fresh
"$admin" init "$fresh" >/dev/null
ZUBROOT=$fresh/ "$keyedfile" restore "$work/backup" "$fresh" >/dev/null || fail "restore onto SQLite"
export_all "$fresh" "$work/restored"
for f in "${files[@]}"; do
  cmp -s "$work/original/$f.csv" "$work/restored/$f.csv" || fail "$f differs after the restore"
done
"$admin" check "$fresh" >/dev/null || fail "check of the restored installation"

# 6. Back to SQLite files: the operators' group may write them as before, the same records.
ZUBROOT=$office/ "$keyedfile" migrate "$office/" --to sqlite >"$work/migrate.out" 2>&1 ||
  fail "migrate back: $(cat "$work/migrate.out")"
! grep -q "$secret" "$work/migrate.out" || fail "the password was shown on the way back"
"$admin" check "$office" >"$work/check.out" || fail "check after the move back: $(cat "$work/check.out")"
export_all "$office" "$work/back"
diff -r "$work/original" "$work/back" >/dev/null || fail "the records differ after the move back"

# 7. The logs: the move in the office's, the restore in the fresh one's, no password anywhere.
grep -q "keyedfile: migrate .* --to postgresql .*password=\*\*\* .* -> status 0" "$office/Operacions.log" ||
  fail "no line of the move: $(cat "$office/Operacions.log")"
grep -q "keyedfile: restore .* -> status 0" "$fresh/Operacions.log" ||
  fail "no line of the restore: $(cat "$fresh/Operacions.log")"
! grep -q "$secret" "$office/Operacions.log" "$fresh/Operacions.log" ||
  fail "a password in the log: $(grep "$secret" "$office/Operacions.log")"
"$admin" log "$office" --lines 20 | grep -q "password=\*\*\*" || fail "talmidor-admin log"
echo "admin path: init, migrate, check, operator, refusal, backup, restore, log: ok"
