#!/bin/sh
# The relay's systemd unit passes systemd-analyze verify, pointed at the relay just
# built (verify wants the program it starts to be there). Skipped (77) where the
# machine has no systemd-analyze.
# Usage: relay_unit.sh UNIT RELAY
set -eu
unit=$1
relay=$2
command -v systemd-analyze >/dev/null 2>&1 || { echo "no systemd-analyze: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed "s|/usr/bin/gloamwick-relay|$relay|" "$unit" > "$dir/gloamwick-relay.service"
grep -q "^ExecStart=$relay " "$dir/gloamwick-relay.service" || { echo "the unit starts no /usr/bin/gloamwick-relay"; exit 1; }
# The manual page it names is not installed here: its check is left out.
out=$(systemd-analyze verify --man=no "$dir/gloamwick-relay.service" 2>&1) || { echo "$out"; exit 1; }
# verify says what it finds wrong and may still end with 0.
if [ -n "$out" ]; then echo "$out"; exit 1; fi
# What a network daemon is kept from, and what it keeps.
for setting in DynamicUser=yes StateDirectory=gloamwick-relay ProtectSystem=strict ProtectHome=yes \
    NoNewPrivileges=yes PrivateTmp=yes PrivateDevices=yes 'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX' \
    CapabilityBoundingSet= SystemCallFilter=@system-service MemoryDenyWriteExecute=yes LockPersonality=yes \
    '--key-file /var/lib/gloamwick-relay/key'; do
  grep -q -e "$setting" "$unit" || { echo "the unit lacks $setting"; exit 1; }
done
echo "the unit verifies"
