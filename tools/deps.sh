# Sourced by tools/demo and tools/test: installs the Debian packages a build
# needs when they are missing, so a fresh machine needs only these scripts.

# Packages of the native build and its tests, memcheck and the benchmarks.
native_packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev valgrind perl strace socat
  python3 procps)
# The fuzz targets (clang with its libFuzzer runtime) and the static checks.
fuzz_packages=(clang libclang-rt-14-dev)
lint_packages=(clang-format clang-tidy cppcheck mandoc)
# The 32-bit Windows build and wine to test it; wine32 is an i386 package.
windows_packages=(g++-mingw-w64-i686 googletest wine wine32:i386)

# The ARM builds (Raspberry Pi OS's arm64 and armhf), tested under qemu-user;
# GoogleTest from Debian's sources.
arm_packages=(g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user-static googletest)

# The Debian package and its tests: lintian, dpkg-shlibdeps, a clean root.
package_packages=(lintian dpkg-dev debootstrap)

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
  # 6.12.121-1~deb12u1 is the kernel 6.12.121+deb12.
  local abi=${version%%-*}+deb12
  vm_packages_list=(qemu-system-x86 busybox-static cpio xz-utils make linux-source-6.12
    "linux-headers-$abi-amd64" "linux-image-$abi-amd64-unsigned")
}

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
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
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    apt_updated=
  fi
  if [[ -z ${apt_updated:-} ]]; then
    apt-get update -q >&2
    apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}
