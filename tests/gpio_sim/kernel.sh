# Sourced by the VM tests: Debian's 6.12 kernel and gpio-sim for it. The
# caller defines missing() (say what is missing, exit 77).
#   gpio_sim_kernel        sets version: the newest kernel whose image,
#                          headers and configfs module are all here
#   gpio_sim_module WORK   sets module: WORK/module-VERSION/gpio_sim.ko,
#                          built once per kernel version
# Debian does not build gpio-sim, so it is built out of tree from Debian's
# kernel sources, as one module with the interrupt simulator it needs.

gpio_sim_kernel() {
  local headers v
  version=
  for headers in $(ls -d /usr/src/linux-headers-6.12.*-amd64 2>/dev/null | sort -rV); do
    v=${headers#/usr/src/linux-headers-}
    if [[ -f /boot/vmlinuz-$v && -f /lib/modules/$v/kernel/fs/configfs/configfs.ko.xz ]]; then
      version=$v
      break
    fi
  done
  [[ -n $version ]] || missing "a linux-image and linux-headers 6.12 pair"
  [[ -f /usr/src/linux-source-6.12.tar.xz ]] || missing "/usr/src/linux-source-6.12.tar.xz (linux-source-6.12)"
  command -v qemu-system-x86_64 >/dev/null || missing "qemu-system-x86_64"
  command -v cpio >/dev/null || missing "cpio"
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
  make -s -C "/lib/modules/$version/build" M="$module" modules >"$module/build.log" 2>&1 ||
    { cat "$module/build.log" >&2; exit 1; }
}
