#!/usr/bin/env bash
# Builds the monitor and starts it on a demonstration line: four meters on pseudo-terminals fed by the
# meter simulator, the OPC console stand-in as a simulated plant that starts a new package every minute,
# and a local web server with a message of the day. Everything lives in one demo folder, printed first.
# Closing the main window ends the demo and its helper programs. With --plant the monitor also forwards its
# boards to a private PostgreSQL server, beside a second station recorded beforehand, and `vur-plant serve`
# shows both on a web page on loopback.
#
#   bash tools/demo.sh [--plant] [demo folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VUR_BUILD_DIR:-$top/build}
plant=false
if [[ "${1:-}" == --plant ]]; then
    plant=true
    shift
fi

bash "$top/tools/install-deps.sh"
if $plant; then
    bash "$top/tools/build.sh" vur vur-opc-sim vur-meter-sim vur-plant
else
    bash "$top/tools/build.sh" vur vur-opc-sim vur-meter-sim
fi

demo=${1:-$(mktemp -d "${TMPDIR:-/tmp}/vur-demo.XXXXXX")}
mkdir -p "$demo"/{tmp,home,cfg,records,web/vur/download}
demo=$(cd "$demo" && pwd)
echo "Demo folder: $demo"
echo "  configuration: $demo/cfg/DuvidudUvereverOzure.cfg"
echo "  log:           $demo/tmp/vur.log"
echo "  record files:  $demo/records/<device>/<year>/"
echo "  OPC output:    $demo/tmp/vad_odu_durodo.txt"

source "$top/tools/meters.sh"
source "$top/tools/demo-plant.sh"
trap 'stop_helpers; stop_plant_server' EXIT

# Four meters, each on its own pseudo-terminal, at a planer's pace of about one board every two seconds.
for rate in 0.5 0.6 0.4 0.3; do
    start_meter "$demo/tmp" "$rate"
done

# The maker's web server, here on loopback: the listing offers this very version, the message greets.
port=$(free_port)
echo '<a href="vur-1.0.0-2718-win64.zip">vur-1.0.0-2718-win64.zip</a>' > "$demo/web/vur/download/index.html"
echo "Welcome to the moisture monitor demonstration. Four simulated meters are running; a new package starts every minute." \
    > "$demo/web/vur/motd.txt"
python3 -m http.server --bind 127.0.0.1 "$port" --directory "$demo/web" >/dev/null 2>&1 &
pids+=($!)

plant_values=()
if $plant; then
    start_plant_server
    record_second_station
    start_plant_view
    plant_values=("plant_station=planer-hall-2" "plant_database=$(plant_conninfo planer_hall_2)")
    echo "Plant view: $plant_url (the demo's line as station planer-hall-2, the recorded one as planer-hall-1)"
    echo "  plant database: $(plant_conninfo vur_admin), passwords in $demo/home/.pgpass"
fi

cfg="$demo/cfg/DuvidudUvereverOzure.cfg"
if [[ ! -f "$cfg" ]]; then
    values=("output_directory=$demo/records/%Y/" "opc_url=sim:?pkg_seconds=60&pkgs_per_run=5" "warn_board_threshold=40"
            "VODAze=40 40 1180 720")
    names=("Planer #1" "Planer #2" "Moulder" "Spare")
    for i in 0 1 2 3; do
        prefix=$(echo abcd | cut -c$((i + 1)))
        image=false
        [[ $prefix == a ]] && image=true
        values+=("${prefix}_device=${ptys[$i]}" "${prefix}_name=${names[$i]}"
                 "${prefix}_output_directory=$demo/records/${names[$i]/ \#/}/%Y/" "${prefix}_export_image=$image"
                 "${prefix}_show_quality=true" "${prefix}_show_trend=true")
    done
    write_config "$cfg" "${values[@]}"
else
    # A demo folder used again: the meters have new terminals.
    for i in 0 1 2 3; do
        prefix=$(echo abcd | cut -c$((i + 1)))
        sed -i "s|name=\"${prefix}_device\" val=\"[^\"]*\"|name=\"${prefix}_device\" val=\"${ptys[$i]}\"|" "$cfg"
    done
fi
# The plant database's port is new at every start.
if [[ ${#plant_values[@]} -gt 0 ]]; then
    python3 - "$cfg" "${plant_values[@]}" <<'PY'
import re
import sys
from xml.sax.saxutils import quoteattr
cfg, *pairs = sys.argv[1:]
text = open(cfg, newline="").read()
for key, value in (p.split("=", 1) for p in pairs):
    line = '  <VALUE name=%s val=%s/>' % (quoteattr(key), quoteattr(value))
    pattern = re.compile(r'^  <VALUE name="%s" val="[^"]*"/>$' % re.escape(key), re.M)
    text = pattern.sub(lambda m: line, text) if pattern.search(text) else text.replace("</PROPERTIES>", line + "\r\n</PROPERTIES>")
open(cfg, "w", newline="").write(text)
PY
fi

export TMPDIR="$demo/tmp" HOME="$demo/home" VUR_CONFIG_DIR="$demo/cfg" VUR_WEB_BASE_URL="http://127.0.0.1:$port"
if [[ -n "${DISPLAY:-}" ]]; then
    "$build/bin/vur" >"$demo/tmp/vur.out" 2>&1
else
    echo "No display: running on a virtual one; a screenshot is saved as $demo/screenshot.png after 20 s."
    if $plant; then
        echo "  and of the plant view as $demo/plant-view.png and $demo/plant-view-charge.png after 25 s."
        plant_screenshots_later 25
    fi
    # VUR_DEMO_SECONDS ends the demo by itself (an orderly quit, as the operating system asks for one)
    # that many seconds after the screenshot; without it the demo runs until stopped.
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
        "$1" >"$2/tmp/vur.out" 2>&1 & app=$!
        sleep 20; import -window root "$2/screenshot.png" || true
        if [[ -n "$3" ]]; then sleep "$3"; kill -TERM $app; fi
        wait $app' _ "$build/bin/vur" "$demo" "${VUR_DEMO_SECONDS:-}"
    [[ -s "$demo/screenshot.png" ]] || { echo "no screenshot was saved" >&2; exit 1; }
    if $plant; then
        wait "${pids[-1]}" || true
        [[ -s "$demo/plant-view-charge.png" ]] || { echo "no screenshot of the plant view was saved" >&2; exit 1; }
    fi
fi
echo "Demo ended; its files stay in $demo"
