# Sourced by demo.sh --plant: a plant database and its web view beside the demonstration line. A private
# PostgreSQL server in the demo folder (loopback only, a free port), the plant schema and its roles with one
# login per station and one for the view, a second station recorded beforehand by a short run of the
# monitor on two fast meters and handed over with `vur-plant forward`, and `vur-plant serve` on loopback.
# The passwords are made here and kept only in the demo's libpq password file.
# Needs $top, $build, $demo and $port (the demo's web server); adds its processes to pids; uses
# free_port and write_config (tools/meters.sh).

pg_bin=/usr/lib/postgresql/15/bin
plant_pg_as=()

random_password() {
    head -c 18 /dev/urandom | base64 | tr -d '/+='
}

plant_pg() {
    "${plant_pg_as[@]}" "$@"
}

plant_sql() {
    "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 "host=127.0.0.1 port=$plant_port user=vur_admin dbname=$1" -c "$2"
}

# The server refuses to run as root: there it runs as the postgres system user, which must pass through
# every folder above its own.
start_plant_server() {
    local pg=$demo/pg
    plant_port=$(free_port)
    export PGPASSFILE=$demo/home/.pgpass
    if [[ $(id -u) -eq 0 ]]; then
        plant_pg_as=(runuser -u postgres --)
        local dir=$demo
        while [[ "$dir" != / ]]; do chmod o+x "$dir"; dir=$(dirname "$dir"); done
    fi
    local fresh=false
    if [[ ! -f "$pg/data/PG_VERSION" ]]; then
        fresh=true
        mkdir -p "$pg/data"
        local admin_password
        admin_password=$(random_password)
        printf '%s\n' "$admin_password" >"$pg/pw"
        [[ ${#plant_pg_as[@]} -eq 0 ]] || chown -R postgres "$pg"
        plant_pg "$pg_bin/initdb" -D "$pg/data" -U vur_admin --auth=scram-sha-256 --pwfile="$pg/pw" -E UTF8 \
            --locale=C.UTF-8 --no-sync >"$demo/tmp/initdb.out"
        rm -f "$pg/pw"
        # libpq's password file: one line per login, read by the monitor, vur-plant and psql alike.
        : >"$PGPASSFILE"
        chmod 0600 "$PGPASSFILE"
        printf '127.0.0.1:*:*:vur_admin:%s\n' "$admin_password" >>"$PGPASSFILE"
    fi
    cat >"$pg/data/postgresql.auto.conf" <<EOF
listen_addresses = '127.0.0.1'
port = $plant_port
unix_socket_directories = ''
max_connections = 20
shared_buffers = 16MB
EOF
    [[ ${#plant_pg_as[@]} -eq 0 ]] || chown postgres "$pg/data/postgresql.auto.conf"
    plant_pg "$pg_bin/pg_ctl" -D "$pg/data" -l "$pg/server.log" -w -t 60 start >/dev/null
    plant_server_started=true
    if $fresh; then
        plant_sql postgres "CREATE DATABASE plant"
        "$build/bin/vur-plant" init-db "host=127.0.0.1 port=$plant_port user=vur_admin dbname=plant" | tail -n +2 \
            | "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 "host=127.0.0.1 port=$plant_port user=vur_admin dbname=plant" >/dev/null
        local login role password
        for login in planer_hall_1:vur_station planer_hall_2:vur_station plant_view:vur_reader; do
            role=${login#*:}
            login=${login%%:*}
            password=$(random_password)
            plant_sql plant "CREATE ROLE $login LOGIN PASSWORD '$password' IN ROLE $role"
            printf '127.0.0.1:*:plant:%s:%s\n' "$login" "$password" >>"$PGPASSFILE"
        done
    fi
}

stop_plant_server() {
    if [[ "${plant_server_started:-false}" == true ]]; then
        plant_pg "$pg_bin/pg_ctl" -D "$demo/pg/data" -m fast -w -t 60 stop >/dev/null || true
        plant_server_started=false
    fi
}

plant_conninfo() {
    echo "host=127.0.0.1 port=$plant_port dbname=plant user=$1"
}

# A second planing hall, recorded beforehand: the monitor on two fast meters for a quarter of a minute (on a
# virtual display), with packages every 3 seconds in kiln 1, run 1, the charge the demo's line starts in; its
# history is then forwarded by vur-plant as a whole.
record_second_station() {
    local rec=$demo/station-1
    mkdir -p "$rec"/{tmp,home,cfg,records}
    local first_meter=${#ptys[@]} first_pid=${#pids[@]}
    start_meter "$rec/tmp" 25
    start_meter "$rec/tmp" 20
    write_config "$rec/cfg/DuvidudUvereverOzure.cfg" \
        "output_directory=$rec/records/%Y/" "board_history_file=$rec/records/boards.sqlite" \
        "plant_station=planer-hall-1" "opc_url=sim:?pkg_seconds=3&pkgs_per_run=0&kiln=1&run=1&pkg=1" \
        "a_device=${ptys[$first_meter]}" "a_name=Planer A" "a_output_directory=$rec/records/Planer A/%Y/" \
        "b_device=${ptys[$((first_meter + 1))]}" "b_name=Planer B" "b_output_directory=$rec/records/Planer B/%Y/"
    echo "Recording a second station (planer-hall-1) for 15 s: $rec"
    TMPDIR="$rec/tmp" HOME="$rec/home" VUR_CONFIG_DIR="$rec/cfg" VUR_WEB_BASE_URL="http://127.0.0.1:$port" xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
        "$1" >"$2/tmp/vur.out" 2>&1 & app=$!
        sleep 15; kill -TERM $app; wait $app' _ "$build/bin/vur" "$rec" || true
    kill "${pids[$first_pid]}" "${pids[$((first_pid + 1))]}" 2>/dev/null || true
    "$build/bin/vur-plant" forward "$rec/records/boards.sqlite" "$(plant_conninfo planer_hall_1)"
}

start_plant_view() {
    local view_port
    view_port=$(free_port)
    plant_url="http://127.0.0.1:$view_port/"
    "$build/bin/vur-plant" serve "$(plant_conninfo plant_view)" --listen "127.0.0.1:$view_port" \
        --silence-minutes 2 >"$demo/tmp/vur-plant.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do curl -fs -o /dev/null "$plant_url" && break; sleep 0.1; done
    curl -fs -o /dev/null "$plant_url" || { echo "vur-plant serve did not start; see $demo/tmp/vur-plant.log" >&2; exit 1; }
}

# Screenshots of the plant page and of a kiln charge once the demo's monitor has forwarded for a while.
plant_screenshots_later() {
    (
        sleep "$1"
        NODE_PATH="$top/tests/plant-view/browser/node_modules" node "$top/tools/plant/demo_screenshots.cjs" "$plant_url" "$demo" \
            || echo "the plant page's screenshots were not saved" >&2
    ) &
    pids+=($!)
}
