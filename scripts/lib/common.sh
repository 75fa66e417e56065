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
