# Shared by run.sh and test.sh: install missing Debian packages, configure and build.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(g++ cmake ninja-build pkg-config ccache ffmpeg
  libavcodec-dev libavformat-dev libavfilter-dev libavutil-dev libswscale-dev libswresample-dev libavdevice-dev
  qt6-base-dev libgl-dev libpugixml-dev libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth clang libclang-rt-14-dev
  dpkg-dev desktop-file-utils libxml2-utils man-db dvdauthor vcdimager gstreamer1.0-tools gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav mkvtoolnix strace
  python3 qt6-qpa-plugins mediaconch mediainfo dbus-daemon dbus-bin slurmctld slurmd slurm-client munge
  parallel)

say() { printf '==> %s\n' "$*"; }

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    say "All build packages are installed"
    return
  fi
  say "Installing missing packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# build <folder> [cmake options...]
build() {
  local dir="$1"; shift
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
  # Paths below the checkout are hashed relative to it, so a fresh clone in another folder
  # reuses what an earlier build compiled.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}" CCACHE_NOHASHDIR=1
  if [ ! -f "$dir/build.ninja" ]; then
    say "Configuring $dir"
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
  fi
  say "Building $dir"
  cmake --build "$dir" -j "$(nproc)"
}
