# shellcheck shell=sh
# Sourced by the VMs' scenarios, once configfs is mounted and gpio-sim
# loaded: a gpio-sim chip with eight lines, of which 3 and 4 are named
# GPIO17 and GPIO27 and pulled up (a Wiegand reader's idle lines), its
# label "reader". Sets g (its configfs folder), chip (gpiochipN), and D0
# and D1 (the lines' pull attributes).
g=/sys/kernel/config/gpio-sim/reader
mkdir $g $g/bank0
echo 8 >$g/bank0/num_lines
echo reader >$g/bank0/label
mkdir $g/bank0/line3 $g/bank0/line4
echo GPIO17 >$g/bank0/line3/name
echo GPIO27 >$g/bank0/line4/name
echo 1 >$g/live
chip=$(cat $g/bank0/chip_name)
sim=/sys/devices/platform/$(cat $g/dev_name)/$chip
D0=$sim/sim_gpio3/pull
D1=$sim/sim_gpio4/pull
echo pull-up >"$D0"
echo pull-up >"$D1"
