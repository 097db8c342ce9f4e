#!/usr/bin/env bash
# The connection to the data server where servers of the test's own are needed: one the test
# shuts down under an open list, two hosts of which the first is down, and TLS with a
# certificate authority and server certificate made here and a password from a password file
# that a service names. Each part starts its servers
# through scripts/with-test-server, beside the one the other tests run on.
#   store/server_connection_test.sh BUILD_DIR [shutdown|failover|tls]
# Exit status 77 (skipped) when no PostgreSQL server or openssl is installed.
set -euo pipefail
build=$(cd "$1" && pwd)
part=${2:-all}
source=$(cd "$(dirname "$0")/.." && pwd)
with_server=$source/scripts/with-test-server
keyedfile=$build/keyedfile
ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 || exit 77
work=$(mktemp -d "${TMPDIR:-/tmp}/talmidor_connection.XXXXXX")
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
# The data file the parts make: one key of 4 bytes.
printf 'record 4\nkey\nsegment 1 4\n' >"$work/four.txt"
"$keyedfile" makexdf "$work/four.txt" "$work/four.xdf" >/dev/null

if [ "$part" = all ] || [ "$part" = shutdown ]; then
  # A shutdown: the server's last words stay off the terminal and the next read that meets
  # the server answers 95, not the end of a shorter list.
  for mode in immediate fast; do
    TALMIDOR_STORE=postgresql: TALMIDOR_TEST_SERVER_STOPPABLE=1 \
      TALMIDOR_TEST_SERVER_STOP_MODE=$mode "$with_server" "$build/tests/store_test" \
      --gtest_filter=ServerConnectionTest.AServerShutDownWhileAListIsOpenIsToldAtTheNextRead \
      >"$work/shutdown.log" 2>&1 || {
      cat "$work/shutdown.log" >&2
      fail "shutdown ($mode)"
    }
    grep -q '\[  PASSED  \] 1 test' "$work/shutdown.log" || fail "the $mode shutdown test did not run"
  done
fi

if [ "$part" = all ] || [ "$part" = failover ]; then
  # Two hosts, the first stopped: the connection goes on to the second, which accepts writes.
  cat >"$work/failover.sh" <<'SCRIPT'
set -euo pipefail
as_owner=()
[ "$(id -u)" -eq 0 ] && as_owner=(runuser -u postgres --)
"${as_owner[@]}" "$TALMIDOR_TEST_SERVER_BIN/pg_ctl" -D "$TALMIDOR_TEST_SERVER_DATA" -m fast -w stop >/dev/null
export TALMIDOR_STORE="postgresql:host=127.0.0.1,127.0.0.1 port=$PGPORT,$TALMIDOR_TEST_SERVER2_PORT user=postgres dbname=postgres target_session_attrs=read-write"
export TALMIDOR_STORE_SCHEMA=failover
"$KEYEDFILE" server-init
"$KEYEDFILE" create "$WORK/f.dat" "$WORK/four.xdf"
printf 'abcd' | "$KEYEDFILE" load "$WORK/f.dat"
# The file is on the second server.
TALMIDOR_STORE="postgresql:host=127.0.0.1 port=$TALMIDOR_TEST_SERVER2_PORT user=postgres dbname=postgres" \
  "$KEYEDFILE" dump "$WORK/f.dat"
SCRIPT
  KEYEDFILE=$keyedfile WORK=$work "$with_server" --tcp --second bash "$work/failover.sh" \
    >"$work/failover.log" 2>&1 || {
    cat "$work/failover.log" >&2
    fail "failover"
  }
  grep -qx 'server ready' "$work/failover.log" || fail "failover: no server ready"
  grep -qx '61626364' "$work/failover.log" || fail "failover: the record is not on the second server"
fi

if [ "$part" = all ] || [ "$part" = tls ]; then
  command -v openssl >/dev/null || exit 77
  # A certificate authority of the test's own and a certificate for localhost only.
  certs=$work/certs
  mkdir "$certs"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=talmidor-test-ca \
    -keyout "$certs/ca.key" -out "$certs/ca.crt" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout "$certs/server.key" \
    -out "$certs/server.csr" >/dev/null 2>&1
  printf 'subjectAltName=DNS:localhost\n' >"$certs/san.cnf"
  openssl x509 -req -in "$certs/server.csr" -CA "$certs/ca.crt" -CAkey "$certs/ca.key" \
    -CAcreateserial -days 2 -extfile "$certs/san.cnf" -out "$certs/server.crt" >/dev/null 2>&1
  chmod 644 "$certs/ca.crt" "$certs/server.crt" "$certs/server.key"
  # The password comes from a password file a service names; the connection string holds none.
  cat >"$work/tls.sh" <<'SCRIPT'
set -uo pipefail
export TALMIDOR_STORE_SCHEMA=tls
printf 'localhost:%s:*:postgres:s3cret-pw\n' "$PGPORT" >"$WORK/passwords"
chmod 600 "$WORK/passwords"
cat >"$WORK/services" <<SERVICES
[kelo]
host=localhost
port=$PGPORT
user=postgres
dbname=postgres
sslmode=verify-full
sslrootcert=$WORK/certs/ca.crt
passfile=$WORK/passwords
SERVICES
export PGSERVICEFILE=$WORK/services
TALMIDOR_STORE="postgresql:service=kelo" "$KEYEDFILE" server-init || exit 1
echo "without the password:"
TALMIDOR_STORE="postgresql:service=kelo passfile=/nonexistent" "$KEYEDFILE" server-init
echo "status $?"
echo "by address:"
TALMIDOR_STORE="postgresql:service=kelo host=127.0.0.1 password=s3cret-pw" "$KEYEDFILE" server-init
echo "status $?"
SCRIPT
  WORK=$work KEYEDFILE=$keyedfile "$with_server" --ssl "$certs" --password s3cret-pw \
    bash "$work/tls.sh" >"$work/tls.log" 2>&1 || {
    cat "$work/tls.log" >&2
    fail "tls: localhost with the certificate and the password file was refused"
  }
  grep -qx 'server ready' "$work/tls.log" || fail "tls: no server ready"
  [ "$(grep -cx 'status 95' "$work/tls.log")" = 2 ] ||
    fail "tls: without the password or by address, not refused with 95"
  grep -q 'the data server at 127.0.0.1 port [0-9]* refused the connection' "$work/tls.log" ||
    fail "tls: the refusal does not name host and port"
  if grep -q s3cret "$work/tls.log"; then
    fail "tls: the password was shown"
  fi
fi
echo "passed"
