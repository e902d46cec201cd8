# Sourced by the scripts: runs their long steps quietly, one line each with its duration, and keeps
# each step's whole output in a log file that is shown only when the step fails.

# The folder of the logs: $XDG_CACHE_HOME/tervano, or ~/.cache/tervano.
steps_log_dir() {
  local dir=${XDG_CACHE_HOME:-$HOME/.cache}/tervano
  mkdir -p "$dir"
  printf '%s\n' "$dir"
}

# step WHAT LOG COMMAND...: prints "WHAT ... done (N s)" and appends the command's output to LOG.
# When the command fails, prints "failed", then the log and its path on stderr, and returns its status.
step() {
  local what=$1 log=$2 start=$SECONDS status
  shift 2
  printf '%s ... ' "$what"
  if "$@" >>"$log" 2>&1; then
    printf 'done (%d s)\n' $((SECONDS - start))
    return 0
  else
    status=$?
  fi
  printf 'failed after %d s (status %d)\n' $((SECONDS - start)) "$status"
  {
    echo "---- $log ----"
    cat "$log"
    echo "---- end of $log ----"
  } >&2
  return "$status"
}

# use_ccache ROOT: compiles go through ccache when there is one (bootstrap installs it), keyed on
# paths relative to ROOT, so that a clone in another folder reuses what an earlier build compiled.
# CMake reads the launcher from the environment when it first configures a build folder.
use_ccache() {
  command -v ccache >/dev/null || return 0
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$1} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
}
