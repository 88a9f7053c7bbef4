#!/usr/bin/env bash
# Runs a command inside the services the program and its tests talk to, then stops them:
#   - an X server (Xvfb) on a free display, with a compositing manager for transparent windows
#   - a PulseAudio daemon with two null sinks ("kavro_sink", the default, and "kavro_bt", which
#     describes itself as a Bluetooth headset) and a null source ("kavro_src")
#   - a private D-Bus session bus with gnome-keyring's Secret Service, its login keyring unlocked
# Every service runs in the foreground of its own process, so it is stopped by its own process id.
# The environment handed to the command: DISPLAY, PULSE_SERVER, DBUS_SESSION_BUS_ADDRESS, a private
# HOME and XDG_RUNTIME_DIR, KAVRO_TEST_RUN (the run's scratch folder) and KAVRO_TEST_WEB_SANDBOX.
# Usage: scripts/with-services.sh COMMAND [ARG...]
set -uo pipefail

RUN=$(mktemp -d "${TMPDIR:-/tmp}/kavro-run.XXXXXX")
pids=()
stop_services() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$RUN"
}
trap stop_services EXIT
trap 'exit 130' INT TERM

fail() { echo "[services] $*" >&2; for f in "$RUN"/*.log; do [ -f "$f" ] && sed 's/^/  /' "$f" >&2; done; exit 1; }
# Each service's start is waited for up to two minutes: only a hang takes that long, however busy
# the machine (a test of the program starts these services once more for itself).
start_limit=120
wait_for() {  # wait_for SECONDS COMMAND...: polls COMMAND until it succeeds or SECONDS have passed
  local give_up=$(( SECONDS + $1 )); shift
  while [ "$SECONDS" -lt "$give_up" ]; do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  "$@" >/dev/null 2>&1
}

export HOME="$RUN/home" XDG_RUNTIME_DIR="$RUN/xdg" KAVRO_TEST_RUN="$RUN"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p -m 700 "$HOME" "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
unset WAYLAND_DISPLAY
# The program's web processes run in bubblewrap's sandbox, which needs namespaces that some
# machines (containers, say) do not give. Where a sandbox like the web processes' cannot start,
# they run without one, and KAVRO_TEST_WEB_SANDBOX (1 or 0) tells the tests which it is.
if bwrap --ro-bind / / --dev /dev --proc /proc --unshare-all --die-with-parent true > /dev/null 2>&1; then
  export KAVRO_TEST_WEB_SANDBOX=1
  unset WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS
else
  echo "[services] bubblewrap cannot make a sandbox here: web processes run without one" >&2
  export KAVRO_TEST_WEB_SANDBOX=0 WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi

# X server: -displayfd picks a free display and writes its number once it is ready.
exec 3> "$RUN/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset > "$RUN/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for "$start_limit" test -s "$RUN/display" || fail "Xvfb did not start"
export DISPLAY=":$(tr -d '\n' < "$RUN/display")"
xcompmgr > "$RUN/xcompmgr.log" 2>&1 &
pids+=($!)

# Sound server on a socket of its own. Not on a session bus: inside another run's services (a test's
# desktop of its own) it would take the outer bus's one PulseAudio name, and the next one would fail.
export PULSE_RUNTIME_PATH="$RUN/pulse" PULSE_SERVER="unix:$RUN/pulse/native" PULSE_STATE_PATH="$RUN/pulse-state"
mkdir -p -m 700 "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false --disallow-exit=no \
  --log-target=file:"$RUN/pulse.log" \
  --load="module-native-protocol-unix socket=$RUN/pulse/native auth-anonymous=1" \
  --load="module-null-sink sink_name=kavro_sink rate=48000 sink_properties=device.description=KavroSpeakers" \
  --load="module-null-sink sink_name=kavro_bt rate=48000 sink_properties='device.description=FakeHeadset device.bus=bluetooth device.form_factor=headset bluetooth.protocol=a2dp_sink'" \
  --load="module-null-source source_name=kavro_src" \
  > /dev/null 2>&1 &
pids+=($!)
wait_for "$start_limit" pactl info || fail "PulseAudio did not start"
pactl set-default-sink kavro_sink
pactl set-default-source kavro_src

# Session bus and the Secret Service.
dbus-daemon --session --nofork --nopidfile --print-address=4 4> "$RUN/dbus-address" > "$RUN/dbus.log" 2>&1 &
pids+=($!)
wait_for "$start_limit" test -s "$RUN/dbus-address" || fail "dbus-daemon did not start"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$RUN/dbus-address")
# Unlocking from standard input creates the login keyring without a prompt.
DISPLAY= gnome-keyring-daemon --foreground --unlock --components=secrets \
  < <(printf 'kavro-test-keyring') > "$RUN/keyring.log" 2>&1 &
keyring=$!
pids+=($keyring)
# Nothing is sent to the Secret Service's name before this daemon holds it: the bus would start
# another gnome-keyring from its service files, and the one that won the name would have a locked
# login keyring, whose first store waits for ever on a password prompt.
bus_call() { dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "$@"; }
secrets_owned() { bus_call org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true'; }
wait_for "$start_limit" secrets_owned || fail "the Secret Service did not start"
owner=$(bus_call org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk '/uint32/ {print $2}')
[ "$owner" = "$keyring" ] || fail "the Secret Service on the bus is process $owner, not the gnome-keyring started here ($keyring)"
login_unlocked() {
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets/collection/login \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked | grep -q 'boolean false'
}
wait_for "$start_limit" login_unlocked || fail "the Secret Service's login keyring is not unlocked"

"$@"
