# Sourced by the ODBC benchmarks' scripts: a work folder ($work, removed
# however the script ends), the data sources BenchLite (SQLite in
# $work/bench.db, synchronous mode off) and the drivers BenchPG and
# BenchMaria, with a private PostgreSQL server (socket folder $work/pg,
# user bench) and a private MariaDB server (socket $work/maria.sock,
# database bench) started: Unix sockets only, no syncing, as an
# unprivileged user when run as root where the server needs one; both
# stopped at the end. $build is the build folder (BUILD, or build/).
build=${BUILD:-$(cd "$(dirname "$0")/../.." && pwd)/build}
work=$(mktemp -d)
pg_ctl=
maria_pid=
as=()
cleanup() {
  [ -z "$pg_ctl" ] || "${as[@]}" "$pg_ctl" -D "$work/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
  [ -z "$maria_pid" ] || { kill -9 "$maria_pid" 2>/dev/null || true; wait "$maria_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
# The folder goes however the script ends, a failure included.
trap cleanup EXIT
chmod 755 "$work"
pg_ctl=$(ls /usr/lib/postgresql/*/bin/pg_ctl | head -n1)
pgbin=$(dirname "$pg_ctl")
# The server lies in /usr/sbin, which a normal user's PATH does not hold.
mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)
maria_user=()
if [ "$(id -u)" -eq 0 ]; then
  user=postgres; id postgres >/dev/null 2>&1 || user=nobody
  mkdir "$work/pg"; chown "$user" "$work/pg"
  as=(runuser -u "$user" --)
  maria_user=(--user=root)
else
  mkdir "$work/pg"
fi
lib=$(dirname "$(ls /usr/lib/*/odbc/libsqlite3odbc.so | head -n1)")
cat > "$work/odbcinst.ini" <<INI
[BenchSQLite]
Driver=$lib/libsqlite3odbc.so
[BenchPG]
Driver=$lib/psqlodbcw.so
[BenchMaria]
Driver=$lib/libmaodbc.so
INI
cat > "$work/odbc.ini" <<INI
[BenchLite]
Driver=BenchSQLite
Database=$work/bench.db
SyncPragma=OFF
INI
export ODBCSYSINI=$work ODBCINI=$work/odbc.ini

"${as[@]}" "$pgbin/initdb" -D "$work/pg/data" -A trust -U bench -E UTF8 --locale=C --no-sync >/dev/null
"${as[@]}" "$pg_ctl" -D "$work/pg/data" -l "$work/pg/log" -w \
  -o "-c listen_addresses='' -k $work/pg -c fsync=off -c synchronous_commit=off" start >/dev/null

# MariaDB's buffer pool holds the tables written (1M records take about
# 300 MB with the key): at its default of 128 MB a table larger than that
# is written several times over, its pages put out and read again (at
# 1,000,000 records 116,000 pages read and 7.4 GB written, 66 s instead
# of 21 s), and its redo log's default of 96 MB makes it write pages out
# as early; a server that holds a user's table keeps it in memory as well.
mariadb-install-db --no-defaults --datadir="$work/maria" --skip-test-db \
  --auth-root-authentication-method=normal "${maria_user[@]}" >/dev/null 2>&1
"$mariadbd" --no-defaults --datadir="$work/maria" --socket="$work/maria.sock" --skip-networking \
  --pid-file="$work/maria.pid" --log-error="$work/maria.log" --character-set-server=utf8mb4 \
  --innodb-flush-log-at-trx-commit=0 --innodb-buffer-pool-size=1G --innodb-log-file-size=1G \
  "${maria_user[@]}" &
maria_pid=$!
maria_up=
for _ in $(seq 1 300); do
  mariadb --no-defaults -S "$work/maria.sock" -u root -e "CREATE DATABASE IF NOT EXISTS bench" 2>/dev/null &&
    { maria_up=1; break; }
  sleep 0.1
done
[ -n "$maria_up" ] || { echo "the private MariaDB server did not start (see $work/maria.log)" >&2; cat "$work/maria.log" >&2 || true; exit 1; }
