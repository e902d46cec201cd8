#!/usr/bin/env bash
# scripts/bootstrap against a stand-in package manager that reports a package missing and prints
# hundreds of lines: the terminal gets one line per step, the log file gets everything, and the log
# is shown when installing fails.
set -euo pipefail
bootstrap=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/cache"

# dpkg-query: every package installed but cmake. apt-get: 300 lines, failing when asked to.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
for last; do :; done
[ "$last" = cmake ] && exit 1
printf 'install ok installed'
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
i=0
while [ $i -lt 300 ]; do echo "Selecting previously unselected package line $i"; i=$((i + 1)); done
[ "$1" = install ] && [ -n "${FAIL_INSTALL:-}" ] && { echo "E: Unable to locate package"; exit 100; }
exit 0
STUB
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

fail() { echo "FAIL: $*" >&2; exit 1; }
run() { PATH="$work/bin:$PATH" XDG_CACHE_HOME="$work/cache" "$bootstrap" >"$work/out" 2>"$work/err"; }

# Success: two lines, each naming its step and its duration; the whole output in the log.
run || fail "bootstrap failed: $(head -c 400 "$work/err")"
[ "$(wc -l <"$work/out")" -eq 2 ] || fail "expected 2 lines, got: $(head -c 400 "$work/out")"
grep -q '^bootstrap: updating the package lists \.\.\. done ([0-9]* s)$' "$work/out" || fail "no update line: $(head -c 400 "$work/out")"
grep -q '^bootstrap: installing 1 packages (cmake) \.\.\. done ([0-9]* s)$' "$work/out" || fail "no install line: $(head -c 400 "$work/out")"
[ ! -s "$work/err" ] || fail "stderr not empty: $(head -c 400 "$work/err")"
log="$work/cache/tervano/bootstrap.log"
[ "$(grep -c 'Selecting previously unselected' "$log")" -eq 600 ] || fail "the log lacks the package manager's output"

# Failure: the step says so, the log is shown, and the status is the package manager's.
status=0
FAIL_INSTALL=1 run || status=$?
[ "$status" -eq 100 ] || fail "expected status 100, got $status"
grep -q 'installing 1 packages (cmake) \.\.\. failed' "$work/out" || fail "no failed line: $(head -c 400 "$work/out")"
grep -q 'E: Unable to locate package' "$work/err" || fail "the log was not shown"
grep -q "$log" "$work/err" || fail "the log's path was not named"
echo "ok"
