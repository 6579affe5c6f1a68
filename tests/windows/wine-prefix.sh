# Sourced by the scripts that run the Windows build under Wine: `start_wine_prefix NAME` makes a
# Wine prefix of its own under $TMPDIR and exports it; `stop_wine_prefix` ends its server and
# removes it (call it from the caller's EXIT trap).

start_wine_prefix() {
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  export WINEPREFIX WINEDEBUG=-all
  # No .NET and no HTML engine in the prefix: nothing here needs them, and Wine would offer to
  # fetch them.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # Windows without a display server: Wine's null graphics driver keeps them in memory, where the
  # tests read them back. It is in the user's registry before the prefix is made, so that Wine's
  # desktop starts with it (restarting Wine to change it made the next programs fail now and then).
  printf '%s\n' 'WINE REGISTRY Version 2' ';; All keys relative to \\User\\S-1-5-21-0-0-0-1000' '' \
    '[Software\\Wine\\Drivers] 1700000000' '"Graphics"="null"' >"$WINEPREFIX/user.reg"
  # One server for the whole run, so that every program does not start and stop its own.
  wineserver -p
  # The prefix is made, and Wine's background services started, with their output going nowhere:
  # a service started by a program would keep that program's output open, and whoever reads it
  # would wait until it timed out.
  wine wineboot --init >/dev/null 2>&1
}

stop_wine_prefix() {
  [[ -n ${WINEPREFIX:-} ]] || return 0
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
