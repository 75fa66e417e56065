# Shared by scripts/run and scripts/test: set-up and the build itself.
QV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
QV_JOBS=${QV_JOBS:-$(nproc)}

qv_configure_and_build() {  # build-dir [cmake options...]
  local dir=$1; shift
  cmake -S "$QV_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" --parallel "$QV_JOBS"
}

qv_configure_and_build_targets() {  # build-dir target [cmake options...]
  local dir=$1 target=$2; shift 2
  cmake -S "$QV_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" --parallel "$QV_JOBS" --target "$target"
}

# Runs each test of <label> in <build-dir> inside a display session of its own (display-test),
# <jobs> at once, longest first as the last run of that build measured them, so that the slowest
# do not start at the end. Logs go to <log-dir>; those of failed tests are printed. Sets
# QV_DISPLAY_PASSED and QV_DISPLAY_TOTAL (0 of 0 when no test carries the label).
qv_run_display_tests() {  # label build-dir jobs log-dir
  local label=$1 dir=$2 jobs=$3 logs=$4 times="$2/Testing/display-seconds"
  QV_DISPLAY_PASSED=0 QV_DISPLAY_TOTAL=0
  mkdir -p "$logs" "$dir/Testing"
  : >"$logs/results"
  local names
  names=$(ctest --test-dir "$dir" -L "$label" -N | sed -nE 's/^ *Test +#[0-9]+: (.+)$/\1/p')
  if [ -z "$names" ]; then
    echo "No test carries a label of '$label'."
    return
  fi
  awk -v known="$times" 'BEGIN { while ((getline line < known) > 0) { split(line, f, " "); s[f[2]] = f[1] } }
       { print (($0 in s) ? s[$0] : 999999), $0 }' <<<"$names" |
    sort -k1,1nr | cut -d' ' -f2- |
    xargs -d '\n' -P "$jobs" -I{} "$QV_ROOT/scripts/lib/display-test" "$dir" {} "$logs"
  QV_DISPLAY_TOTAL=$(wc -l <<<"$names")
  QV_DISPLAY_PASSED=$(awk '$2 == 0' "$logs/results" | wc -l)
  awk '$2 != 0 { print $1 }' "$logs/results" | while read -r name; do
    echo "---- $name"
    cat "$logs/${name//\//_}.log"
  done
  awk '{ print $3, $1 }' "$logs/results" | sort -rn >"$times"
  echo "$QV_DISPLAY_PASSED of $QV_DISPLAY_TOTAL display, keyring and network tests passed"
}

# The sanitizers' settings of scripts/test-sanitized: every error stops the test with its stack;
# leaks are reported except those the suppressions files give the system libraries (each file
# says why).
# intercept_tls_get_addr=0: GCC 12's runtime takes a block of dynamic TLS (those of the modules
# GIO loads, such as its TLS backend) that happens to start at a certain offset in its page for
# one with the header of glibc before 2.25, reads an address and size out of the bytes before it,
# and the leak check's tracer then crashes on them ("Tracer caught signal 11", no report; seen
# in web/LocalCertificates_gui_test). Without the interceptor leaks are still found; only dynamic
# TLS is no longer searched for pointers, which can add a report but never hide one.
qv_sanitizer_environment() {
  export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:intercept_tls_get_addr=0"
  export LSAN_OPTIONS="suppressions=$QV_ROOT/scripts/lib/lsan-suppressions.txt:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$QV_ROOT/scripts/lib/ubsan-suppressions.txt"
}
