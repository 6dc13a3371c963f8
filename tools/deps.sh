# shellcheck shell=bash
# The lists it sets are the callers'.
# shellcheck disable=SC2034
# Sourced by tools/demo and tools/test: installs the Debian packages a build
# needs when they are missing, so a fresh machine needs only these scripts.

# Debian 12 (bookworm) and 13 (trixie) alike: where a package's name or the
# kernel's ABI differs, the release chooses.
release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}") || release=
case $release in
  bookworm) kernel_abi=deb12 kernel_suite=bookworm-security qemu_user=qemu-user-static ;;
  trixie) kernel_abi=deb13 kernel_suite=trixie qemu_user=qemu-user ;;
  *)
    echo "deps: this is '${release:-an unknown system}', not Debian 12 (bookworm) or 13 (trixie);" \
      "trying Debian 13's names" >&2
    kernel_abi=deb13 kernel_suite=trixie qemu_user=qemu-user
    ;;
esac

# The machine's own architecture, and the kernel its GPIO VM boots: an x86
# machine boots Debian's amd64 kernel, an arm64 board its own; other
# machines (armhf) run no GPIO VM.
host_arch=$(dpkg --print-architecture)
case $host_arch in
  amd64 | arm64) vm_kernel_arch=$host_arch ;;
  *) vm_kernel_arch= ;;
esac

# Packages of the native build and its tests, memcheck and the benchmarks.
native_packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev valgrind perl strace socat
  python3 procps pkgconf libmosquitto-dev mosquitto mosquitto-clients openssl faketime
  libsqlite3-dev sqlite3 libpq-dev postgresql libmicrohttpd-dev libgnutls28-dev curl chromium
  python3-websocket prometheus)
# The fuzz targets (clang with its libFuzzer runtime) and the static checks.
fuzz_packages=(clang libclang-rt-dev)
lint_packages=(clang-format clang-tidy cppcheck mandoc shellcheck)
# The 32-bit Windows build and wine to test it; wine32 is an i386 package.
windows_packages=(g++-mingw-w64-i686 googletest wine wine32:i386)

# The ARM builds (Raspberry Pi OS's arm64 and armhf), tested under qemu-user
# (its static programs: qemu-user-static on Debian 12, qemu-user on 13);
# GoogleTest from Debian's sources. The build runs the test programs to
# list their tests, so qemu-user is needed to build as well.
# The publisher links against this machine's libmosquitto-dev (its header,
# and its library's symbols for a stand-in: publish/CMakeLists.txt).
arm64_packages=(cmake ninja-build g++-aarch64-linux-gnu "$qemu_user" googletest libmosquitto-dev
  libsqlite3-dev libpq-dev libmicrohttpd-dev libgnutls28-dev)
armhf_packages=(cmake ninja-build g++-arm-linux-gnueabihf "$qemu_user" googletest libmosquitto-dev
  libsqlite3-dev libpq-dev libmicrohttpd-dev libgnutls28-dev)

# The site's cluster (Debian 13 only: RabbitMQ 4.0's MQTT 5): three nodes
# of rabbitmq-server, haproxy in front, nftables to cut a node off.
cluster_packages=(rabbitmq-server haproxy nftables iproute2 util-linux socat openssl
  mosquitto-clients python3)
# The cluster's recipe under systemd (run from this machine): Debian 13
# machines booted as containers on a network the test makes.
recipe_packages=(systemd-container iproute2 util-linux openssl debootstrap)
# The Debian package and its tests: lintian, dpkg-shlibdeps, a clean root.
# e2fsprogs: the site test's VM disk (not in Debian 13's minimal system).
package_packages=(lintian dpkg-dev debootstrap e2fsprogs)

# The GPIO test's virtual machine: qemu, busybox, and Debian's 6.12 kernel
# as image, headers and sources of one version (the sources give gpio-sim,
# which Debian does not build). The version is the sources' own: installed,
# or else the newest the archive has. Sets vm_packages_list (not a
# subshell's output, so that apt_updated is remembered).
vm_packages() {
  local version
  version=$(dpkg-query -W -f='${Version}' linux-source-6.12 2>/dev/null) || version=
  if [[ -z $version ]]; then
    version=$(apt-cache policy linux-source-6.12 2>/dev/null | awk '/Candidate:/ {print $2}')
    if [[ -z $version || $version == "(none)" ]] && [[ $(id -u) -eq 0 ]]; then
      apt-get update -q >&2
      apt_updated=1
      version=$(apt-cache policy linux-source-6.12 | awk '/Candidate:/ {print $2}')
    fi
  fi
  if [[ -z $version || $version == "(none)" ]]; then
    echo "deps: linux-source-6.12 is not in the apt sources: Debian's 6.12 kernel is in" \
      "$kernel_suite (add it to /etc/apt/sources.list.d/)" >&2
    vm_packages_list=(linux-source-6.12)
    return
  fi
  # 6.12.121-1~deb12u1 is the kernel 6.12.121+deb12; 6.12.43-1 on Debian 13
  # is 6.12.43+deb13.
  local abi=${version%%-*}+$kernel_abi
  # The kernel image itself is not installed: the tests fetch its package
  # and unpack it in their build folder (tests/gpio_sim/kernel.sh).
  # iproute2: the VMs' network namespaces (not in a minimal system).
  vm_packages_list=(qemu-system-arm busybox-static cpio xz-utils make iproute2 linux-source-6.12
    "linux-headers-$abi-$host_arch")
  [[ $host_arch == amd64 ]] && vm_packages_list+=(qemu-system-x86)
  return 0
}

missing_packages() {
  local p
  for p in "$@"; do
    [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) == *"install ok installed"* ]] || echo "$p"
  done
}

# ensure_packages PKG...: installs what is missing, as root; otherwise says
# what to install and fails.
ensure_packages() {
  local missing
  mapfile -t missing < <(missing_packages "$@")
  ((${#missing[@]} == 0)) && return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})" >&2
    return 1
  fi
  echo "installing: ${missing[*]}" >&2
  # Another architecture's package (wine32:i386):
  # dpkg is told of the architecture first.
  local foreign
  for foreign in $(printf '%s\n' "${missing[@]}" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u); do
    [[ $foreign == "$host_arch" ]] && continue
    if [[ $'\n'$(dpkg --print-foreign-architectures)$'\n' != *$'\n'$foreign$'\n'* ]]; then
      dpkg --add-architecture "$foreign"
      apt_updated=
    fi
  done
  if [[ -z ${apt_updated:-} ]]; then
    apt-get update -q >&2
    apt_updated=1
  fi
  # A name the sources do not have: say which, and where it is.
  local p unknown=()
  for p in "${missing[@]}"; do
    [[ $(apt-cache policy "$p" 2>/dev/null | awk '/Candidate:/ {print $2}') =~ ^(|\(none\))$ ]] &&
      unknown+=("$p")
  done
  if ((${#unknown[@]} > 0)); then
    echo "deps: not in the apt sources: ${unknown[*]} (Debian ${release:-?}: main, ${release:-?}-updates" \
      "and ${release:-?}-security; the 6.12 kernel of Debian 12 is in bookworm-security)" >&2
    return 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}
