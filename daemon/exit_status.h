// How the units' programs end, as sysexits.h names the two they share and
// systemd shows them (status=64/USAGE, 78/CONFIG).
#pragma once

// A command line that is not one.
constexpr int status_usage = 64;
// A setting, file or password a person must mend: no restart mends it.
constexpr int status_config = 78;
