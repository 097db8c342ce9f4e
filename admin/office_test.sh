#!/usr/bin/env bash
# An office installation end to end, with the installed commands: install the build into a
# temporary prefix and run the three programs from there; build the Debian package and list
# its contents and dependencies; then, as root, two Unix accounts of one group share one
# installation: files one creates are used by the other, and each runs the module on a
# terminal of its own at the same time (in tmux).
#   admin/office_test.sh BUILD_DIR [install|package|accounts]
set -euo pipefail
build=$(cd "$1" && pwd)
part=${2:-all}
work=$(mktemp -d "${TMPDIR:-/tmp}/talmidor_office.XXXXXX")
chmod 755 "$work"
cleanup() {
  tmux -L talmidor_office kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
bin=$prefix/bin

if [ "$part" = all ] || [ "$part" = install ]; then
  for program in talmidor keyedfile talmidor-admin; do
    "$bin/$program" --version | grep -qx "$program [0-9.]*" || fail "$program --version"
    # Through a file: grep -q stops reading at the first match, and a help text longer than one
    # write would then end the program with SIGPIPE.
    "$bin/$program" --help >"$work/help.txt" || fail "$program --help"
    grep -q "usage: $program" "$work/help.txt" || fail "$program --help"
    gzip -t "$prefix/share/man/man1/$program.1.gz" 2>/dev/null || fail "no manual page for $program"
  done
  status=0
  "$bin/talmidor" --start 2>/dev/null || status=$?
  [ "$status" = 2 ] || fail "talmidor with an argument ended with $status, not 2"
  [ -x "$prefix/share/talmidor/bin/TALMIDO1" ] || fail "the template's TALMIDO1"
  # The installed admin finds the installed template.
  "$bin/talmidor-admin" init "$work/plain" --language OCI >/dev/null
  "$bin/talmidor-admin" add-terminal "$work/plain" T01 >/dev/null
  "$bin/talmidor-admin" check "$work/plain" >/dev/null || fail "check on a new installation"
  echo "install: ok"
fi

if [ "$part" = all ] || [ "$part" = package ]; then
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null) ||
    fail "cpack"
  deb=$(ls "$work"/package/*.deb)
  contents=$(dpkg-deb -c "$deb")
  echo "$contents"
  for path in ./usr/bin/talmidor ./usr/bin/keyedfile ./usr/bin/talmidor-admin \
    ./usr/share/man/man1/talmidor-admin.1.gz ./usr/share/talmidor/FORMS/TALMIDOR.QFM \
    ./usr/share/talmidor/ddf/DepartaV.fields ./usr/share/talmidor/bin/TALMIDO1 \
    ./usr/share/talmidor/sample/DepartaV.csv ./usr/share/talmidor/VERSIO \
    ./usr/share/doc/talmidor/copyright ./usr/share/doc/talmidor/changelog.gz \
    ./usr/share/lintian/overrides/talmidor; do
    grep -q " $path" <<<"$contents" || fail "$path is not in the package"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libsqlite3 libncursesw6 libstdc++6 libc6; do
    grep -q "$library" <<<"$depends" || fail "the package does not depend on $library: $depends"
  done
  recommends=$(dpkg-deb -f "$deb" Recommends)
  grep -q libpq5 <<<"$recommends" || fail "the package does not recommend libpq5: $recommends"
  echo "package: $(basename "$deb"), depends on $depends"
fi

if [ "$part" = all ] || [ "$part" = accounts ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "accounts: skipped, it needs root to make two Unix accounts"
    exit 77
  fi
  group=talmidor-office
  getent group "$group" >/dev/null || groupadd "$group"
  for user in talmidor-op1 talmidor-op2; do
    getent passwd "$user" >/dev/null || useradd -M -N -g users -s /bin/bash "$user"
    usermod -a -G "$group" "$user"
  done
  as() { # runs a command as an operator, with a usual mask that keeps the group out
    local user=$1
    shift
    runuser -u "$user" -- bash -c 'umask 022; "$@"' - "$@"
  }
  office=$work/office
  "$bin/talmidor-admin" init "$office" --group "$group" >/dev/null
  "$bin/talmidor-admin" add-terminal "$office" T01 >/dev/null
  "$bin/talmidor-admin" add-terminal "$office" T02 >/dev/null
  "$bin/talmidor-admin" check "$office" || fail "check of the shared installation"

  # Operator 1 makes a data file again and keeps it open (its -lock, -wal and -shm are then
  # his); operator 2 writes into it meanwhile.
  data=$office/DADES/CobramV.dat
  as talmidor-op1 rm -f "$data" "$data-lock"
  as talmidor-op1 "$bin/keyedfile" create "$data" "$office/ddf/CobramV.xdf" >/dev/null
  printf 'code,name,by_bank,filler\n1,Domiciliació,S,\n' |
    as talmidor-op1 "$bin/keyedfile" import "$data" --fields "$office/ddf/CobramV.fields" >/dev/null
  fifo=$work/hold
  mkfifo "$fifo"
  touch "$work/held"
  chmod 666 "$fifo" "$work/held"
  as talmidor-op1 bash -c "'$bin/keyedfile' lock '$data' --key 0 --value 81 <'$fifo' >'$work/held'" &
  holder=$!
  exec 3>"$fifo"
  for _ in $(seq 100); do grep -q locked "$work/held" 2>/dev/null && break; sleep 0.1; done
  grep -q locked "$work/held" || fail "operator 1 could not hold a record"
  for suffix in "" -lock -wal -shm; do
    owner=$(stat -c '%U:%G %A' "$data$suffix")
    case "$owner" in
      "talmidor-op1:$group -rw-rw-"*) ;;
      *) fail "$data$suffix is $owner, not operator 1's, shared with the group" ;;
    esac
  done
  printf 'code,name,by_bank,filler\n2,Transferència,N,\n' |
    as talmidor-op2 "$bin/keyedfile" import "$data" --fields "$office/ddf/CobramV.fields" >/dev/null ||
    fail "operator 2 cannot write into operator 1's file"
  status=0
  as talmidor-op2 "$bin/keyedfile" lock "$data" --key 0 --value 81 </dev/null >/dev/null 2>&1 ||
    status=$?
  [ "$status" = 84 ] || fail "operator 2 got $status for the record operator 1 holds, not 84"
  exec 3>&-
  wait "$holder"
  exported=$(as talmidor-op2 "$bin/keyedfile" export "$data" --fields "$office/ddf/CobramV.fields")
  grep -q "^02,Transferència" <<<"$exported" || fail "operator 2's record: $exported"

  # Both operators run the module at once, each on a terminal of his own.
  tmux -L talmidor_office -f /dev/null new-session -d -x 80 -y 25 -s op1 \
    "runuser -u talmidor-op1 -- env TERM=xterm '$bin/talmidor-admin' run '$office' T01 --today; echo ENDED \$?; sleep 60"
  tmux -L talmidor_office new-session -d -x 80 -y 25 -s op2 \
    "runuser -u talmidor-op2 -- env TERM=xterm '$bin/talmidor-admin' run '$office' T02; echo ENDED \$?; sleep 60"
  # Waits up to TENTHS tenths of a second for TEXT on SESSION's screen.
  wait_for() {
    local session=$1 text=$2 tenths=$3
    for _ in $(seq "$tenths"); do
      tmux -L talmidor_office capture-pane -p -t "$session" | grep -q "$text" && return 0
      sleep 0.1
    done
    return 1
  }
  for session in op1 op2; do
    wait_for "$session" "CONCEPTES A EMETRE" 150 ||
      fail "operator $session has no form: $(tmux -L talmidor_office capture-pane -p -t "$session")"
  done
  # Operator 2 on operator 1's terminal: refused at once, operator 1 goes on.
  tmux -L talmidor_office new-session -d -x 80 -y 25 -s second \
    "runuser -u talmidor-op2 -- env TERM=xterm '$bin/talmidor-admin' run '$office' T01; echo ENDED \$?; sleep 60"
  wait_for second "ENDED" 100 || true
  screen=$(tmux -L talmidor_office capture-pane -p -t second)
  grep -q "UN ALTRE PROGRAMA JA FA SERVIR LA CARPETA DE TREBALL" <<<"$screen" &&
    grep -q "ENDED 1" <<<"$screen" || fail "a second program on T01: $screen"
  for session in op1 op2; do
    tmux -L talmidor_office send-keys -t "$session" Escape
    wait_for "$session" "ENDED" 100 || true
    tmux -L talmidor_office capture-pane -p -t "$session" | grep -q "ENDED 0" ||
      fail "operator $session did not end with 0: $(tmux -L talmidor_office capture-pane -p -t "$session")"
  done
  grep -q "^Data=$(date +%Y%m%d)" "$office/T01/KeloTerm.ini" || fail "run --today"
  echo "accounts: two operators of $group shared $office"
fi
