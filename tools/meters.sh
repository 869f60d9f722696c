# Sourced by the scripts that run the monitor on simulated meters (demo.sh, screenshot-main-window.sh).
# Needs $build (the build folder). Keeps the helper processes in pids and the meters' terminals in ptys;
# writes the monitor's configuration (write_config) and finds free loopback ports (free_port).

pids=()
ptys=()

stop_helpers() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}

# start_meter FOLDER RATE: the meter simulator on a new pseudo-terminal, RATE boards a second; its output
# goes to a file in FOLDER.
start_meter() {
    local out pty
    out=$(mktemp "$1/meter.XXXXXX")
    "$build/bin/vur-meter-sim" --pty --rate "$2" >"$out" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 50); do grep -q '^PTY ' "$out" && break; sleep 0.1; done
    pty=$(sed -n 's/^PTY //p' "$out" | head -n1)
    [[ -n "$pty" ]] || { echo "the meter simulator did not report its terminal" >&2; exit 1; }
    ptys+=("$pty")
}

# A loopback port nobody listens on just now.
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# write_config FILE KEY=VALUE...: a monitor configuration holding these values.
write_config() {
    python3 - "$@" <<'PY'
import sys
from xml.sax.saxutils import quoteattr
cfg, *pairs = sys.argv[1:]
lines = ['<?xml version="1.0" encoding="UTF-8"?>', "", "<PROPERTIES>"]
lines += ['  <VALUE name=%s val=%s/>' % (quoteattr(k), quoteattr(v)) for k, v in (p.split("=", 1) for p in pairs)]
lines += ["</PROPERTIES>"]
open(cfg, "w", newline="").write("\r\n".join(lines) + "\r\n")
PY
}
