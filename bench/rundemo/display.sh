# Sourced by the scripts of bench/rundemo: their programs show their windows
# on DISPLAY; without one, on an Xvfb display started here once, whose
# process is left in $xvfb for the script's trap to end. Needs $tmp, the
# script's scratch folder.
if [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null || { echo "no DISPLAY and no Xvfb to start one" >&2; exit 1; }
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
  xvfb=$!
  for ((i = 0; i < 100; i++)); do [ -s "$tmp/display" ] && break; sleep 0.1; done
  [ -s "$tmp/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$(cat "$tmp/display")
fi
