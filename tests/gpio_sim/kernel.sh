# shellcheck shell=bash
# The variables it sets are the callers'.
# shellcheck disable=SC2034
# Sourced by the VM tests: Debian's 6.12 kernel for amd64 or arm64, gpio-sim
# built for it, and how to boot it. The caller defines missing() (say what
# is missing, exit 77).
#   gpio_sim_kernel ARCH WORK  Debian's kernel of the version of the host's
#                              6.12 headers: of the host's architecture
#                              when ARCH is the host's (amd64, arm64);
#                              arm64 on an amd64 host. Its package is
#                              fetched and unpacked into WORK, never
#                              installed (a board's own /boot is left
#                              alone). Sets version,
#                              kernel (the image),
#                              modules (its /lib/modules/VERSION), busybox,
#                              console and output (the VM's console and its
#                              second, raw output, as /dev names) and
#                              target_root (where the VM's programs, such
#                              as strace, come from: / or the fetched root)
#   gpio_sim_module WORK       sets module: WORK/module-VERSION/gpio_sim.ko,
#                              built once per kernel version
#   gpio_sim_boot MEMORY INITRAMFS APPEND CONSOLE_LOG OUTPUT_FILE
#                              boots it (software emulation, one CPU), with
#                              the raw disk image vm_disk as /dev/vda when
#                              that is set, on a clock of instructions when
#                              vm_clock=instructions, for at most
#                              vm_timeout seconds (600)
# Debian does not build gpio-sim, so it is built out of tree from Debian's
# kernel sources, as one module with the interrupt simulator it needs.

vm_devices=()
vm_launch=()

gpio_sim_kernel() {
  local arch=$1 work=$2 headers v host
  host=$(dpkg --print-architecture)
  kernel_arch=$arch
  version=
  # The host's own 6.12 kernel: the one an amd64 host or an arm64 board boots
  # in the VM, and the version (and kbuild) of the arm64 kernel fetched for
  # an amd64 host.
  # shellcheck disable=SC2012 # Debian's names: no blanks, sorted by version
  for headers in $(ls -d "/usr/src/linux-headers-6.12."*"-$host" 2>/dev/null | sort -rV); do
    v=${headers#/usr/src/linux-headers-}
    if [[ -f $headers/Makefile ]]; then
      version=$v
      break
    fi
  done
  [[ -n $version ]] || missing "linux-headers 6.12 for $host"
  [[ -f /usr/src/linux-source-6.12.tar.xz ]] || missing "/usr/src/linux-source-6.12.tar.xz (linux-source-6.12)"
  command -v cpio >/dev/null || missing "cpio"
  target_root=
  case $arch:$host in
    amd64:amd64 | arm64:arm64)
      if [[ $arch == amd64 ]]; then
        command -v qemu-system-x86_64 >/dev/null || missing "qemu-system-x86_64 (qemu-system-x86)"
        console=ttyS0 output=ttyS1
      else
        command -v qemu-system-aarch64 >/dev/null || missing "qemu-system-aarch64 (qemu-system-arm)"
        console=ttyAMA0 output=hvc0
      fi
      # The whole list read, not a pipe into grep -q: under pipefail grep's
      # early exit would fail busybox now and then.
      [[ -x /bin/busybox && $'\n'$(/bin/busybox --list)$'\n' == *$'\ninsmod\n'* ]] ||
        missing "busybox-static"
      gpio_sim_fetch_image "$work"
      kbuild=/usr/src/linux-headers-$version
      busybox=/bin/busybox
      ;;
    arm64:amd64)
      command -v qemu-system-aarch64 >/dev/null || missing "qemu-system-aarch64 (qemu-system-arm)"
      command -v aarch64-linux-gnu-gcc >/dev/null || missing "aarch64-linux-gnu-gcc (gcc-aarch64-linux-gnu)"
      gpio_sim_fetch_arm64 "$work" "${version%-amd64}"
      ;;
    *)
      echo "gpio-sim VM: no $arch kernel on this $host machine" >&2
      exit 1
      ;;
  esac
}

# The host's own kernel image of VERSION: its package fetched with the
# host's apt sources and unpacked once into WORK/image-VERSION, not
# installed (installing it would write the machine's /boot and an
# initramfs, only to boot a test VM). Sets kernel and modules.
gpio_sim_fetch_image() {
  local work=$1 d
  d=$work/image-$version
  if [[ ! -f $d/.complete ]]; then
    rm -rf "$d"
    mkdir -p "$d/debs" "$d/root"
    local package=linux-image-$version-unsigned
    if ! (cd "$d/debs" && apt-get download "$package") >"$d/fetch.log" 2>&1; then
      # Lists not there yet (a machine whose apt lists were cleaned).
      if [[ $(id -u) -ne 0 ]] || ! apt-get update -q >>"$d/fetch.log" 2>&1 ||
        ! (cd "$d/debs" && apt-get download "$package") >>"$d/fetch.log" 2>&1; then
        cat "$d/fetch.log" >&2
        missing "the package $package (in the apt sources; tools/test updates them as root)"
      fi
    fi
    dpkg-deb -x "$d"/debs/*.deb "$d/root"
    rm -rf "$d/debs"
    touch "$d/.complete"
  fi
  # Debian 13's packages put /lib under /usr.
  local usr=$d/root/usr
  [[ -d $usr/lib/modules ]] || usr=$d/root
  kernel=$d/root/boot/vmlinuz-$version
  modules=$usr/lib/modules/$version
  [[ -f $kernel && -f $modules/kernel/fs/configfs/configfs.ko.xz ]] ||
    missing "the kernel and its modules in $package"
}

# Debian's arm64 kernel, its headers, and the arm64 busybox and strace, as
# packages fetched (not installed: the host needs no arm64 architecture) and
# unpacked once into WORK/arm64-VERSION. The headers' kbuild tools are
# arm64 programs, so the host's own kbuild of the same version builds for
# them.
gpio_sim_fetch_arm64() {
  local work=$1 base=$2 apt d
  version=$base-arm64
  d=$work/arm64-$version
  local packages=("linux-image-$version-unsigned" "linux-headers-$version" busybox-static strace
    libunwind8 liblzma5)
  if [[ ! -f $d/.complete ]]; then
    rm -rf "$d"
    apt=$d/apt
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$d/debs" "$d/root"
    : >"$apt/status"
    cat >"$apt/apt.conf" <<EOF
APT::Architecture "arm64";
APT::Architectures { "arm64"; };
Dir::State::Lists "$apt/lists";
Dir::State::status "$apt/status";
Dir::Cache "$apt/cache";
EOF
    if ! APT_CONFIG=$apt/apt.conf apt-get update -q >"$d/fetch.log" 2>&1 ||
      ! (cd "$d/debs" && APT_CONFIG=$apt/apt.conf apt-get download "${packages[@]}") >>"$d/fetch.log" 2>&1; then
      cat "$d/fetch.log" >&2
      missing "the arm64 packages ${packages[*]} (in the apt sources' suite of the host's kernel, ${base})"
    fi
    local deb
    for deb in "$d"/debs/*.deb; do dpkg-deb -x "$deb" "$d/root"; done
    # The headers' scripts and tools, pointed at the host's kbuild.
    local h=$d/root/usr/src/linux-headers-$version
    [[ -d /usr/lib/linux-kbuild-$base ]] || missing "linux-kbuild-$base"
    rm -f "$h/scripts" "$h/tools"
    ln -s "/usr/lib/linux-kbuild-$base/scripts" "$h/scripts"
    ln -s "/usr/lib/linux-kbuild-$base/tools" "$h/tools"
    rm -rf "$apt" "$d/debs"
    touch "$d/.complete"
  fi
  # Debian 13's packages put /bin and /lib under /usr.
  local usr=$d/root/usr
  [[ -d $usr/lib/modules ]] || usr=$d/root
  kernel=$d/root/boot/vmlinuz-$version
  modules=$usr/lib/modules/$version
  kbuild=$d/root/usr/src/linux-headers-$version
  busybox=$usr/bin/busybox
  console=ttyAMA0 output=hvc0
  target_root=$d/root
}

gpio_sim_module() {
  module=$1/module-$version
  [[ -f $module/gpio_sim.ko ]] && return 0
  rm -rf "$module"
  mkdir -p "$module/tree"
  tar -xJf /usr/src/linux-source-6.12.tar.xz -C "$module/tree" --strip-components=1 --wildcards \
    '*/drivers/gpio/gpio-sim.c' '*/kernel/irq/irq_sim.c'
  cp "$module/tree/drivers/gpio/gpio-sim.c" "$module/gpio_sim_main.c"
  # irq_to_desc is not exported to modules; generic_handle_irq does the
  # same for an interrupt of our own domain.
  sed 's/handle_simple_irq(irq_to_desc(irqnum));/generic_handle_irq(irqnum);/' \
    "$module/tree/kernel/irq/irq_sim.c" >"$module/irq_sim.c"
  grep -q 'generic_handle_irq(irqnum);' "$module/irq_sim.c" ||
    { echo "gpio-sim: irq_sim.c no longer has the line to replace" >&2; exit 1; }
  printf 'obj-m := gpio_sim.o\ngpio_sim-y := gpio_sim_main.o irq_sim.o\n' >"$module/Kbuild"
  make -s -C "$kbuild" M="$module" modules >"$module/build.log" 2>&1 ||
    { cat "$module/build.log" >&2; exit 1; }
}

# The modules a VM loads before gpio-sim, in order, unpacked into DIR: the
# VM's own (configfs; on arm64 the virtio transport its second output needs).
gpio_sim_base_modules() {
  local dir=$1 m
  gpio_base_modules=()
  local wanted=(kernel/fs/configfs/configfs.ko.xz)
  [[ $kernel_arch == arm64 ]] && wanted+=(kernel/drivers/virtio/virtio_mmio.ko.xz)
  for m in "${wanted[@]}"; do
    xz -dc "$modules/$m" >"$dir/$(basename "$m" .xz)"
    gpio_base_modules+=("$(basename "$m" .xz)")
  done
}

# Software emulation on one CPU: gpio-sim classifies an edge by the level
# when its interrupt runs, and a second CPU lets that run late. qemu 7.2's
# arm64 board has one serial port: the second output is a virtio console.
gpio_sim_boot() {
  local memory=$1 initramfs=$2 append=$3 console_log=$4 output_file=$5
  local machine
  # shellcheck disable=SC2054 # qemu's own commas
  case $kernel_arch in
    amd64) machine=(qemu-system-x86_64 -accel tcg -cpu max -serial "file:$console_log"
      -serial "file:$output_file") ;;
    arm64) machine=(qemu-system-aarch64 -M virt -cpu cortex-a57 -serial "file:$console_log"
      -device virtio-serial-device -chardev "file,id=output,path=$output_file"
      -device virtconsole,chardev=output) ;;
  esac
  # shellcheck disable=SC2054 # qemu's own commas
  [[ -n ${vm_disk:-} ]] && machine+=(-drive "file=$vm_disk,format=raw,if=virtio")
  # vm_clock=instructions: the guest's clock counts its instructions (1 ns
  # each) and moves on to the next timer when it idles, so an edge lands
  # where the player put it however late a loaded host runs the emulation
  # (on the host's clock a 2 ms pulse was once seen as 10 ms). For guests
  # that wait on nothing outside them.
  # shellcheck disable=SC2054 # qemu's own commas
  [[ ${vm_clock:-} == instructions ]] && machine+=(-icount shift=0,sleep=off)
  # vm_devices: more of qemu's options (a network card); vm_launch: the
  # command it runs under (nsenter into a network of the test's own).
  timeout "${vm_timeout:-600}" "${vm_launch[@]}" "${machine[@]}" "${vm_devices[@]}" -smp 1 \
    -m "$memory" -nodefaults -no-reboot -display none \
    -monitor none -kernel "$kernel" -initrd "$initramfs" \
    -append "console=$console panic=-1 quiet loglevel=3 $append"
}
