#!/usr/bin/env bash
# Checks the service tavreld as installed in ROOT, a tree laid out as the package unpacks (ROOT/usr,
# ROOT/etc): its program, its systemd unit as systemd-analyze reads it, the system user it runs
# as, and the configuration the unit names and the example beside the documents, as the installed
# tavreld --check reads them. With CONTROL, a folder holding the package's maintainer scripts and
# its conffiles list, also that those list every file under /etc and that the scripts never
# enable or start the service.
#
# Usage: check-service.sh ROOT [CONTROL]
set -euo pipefail

root=$1 control=${2:-}
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

unit=$root/usr/lib/systemd/system/tavreld.service
sysusers=$root/usr/lib/sysusers.d/tavreld.conf
config=$root/etc/tavrel/tavreld.conf
example=$root/usr/share/doc/tavrel/examples/tavreld.conf
[ -x "$root/usr/bin/tavreld" ] || fail "usr/bin/tavreld is not installed"
for file in "$unit" "$sysusers" "$config" "$example"; do
    [ -s "$file" ] || fail "${file#"$root"/} is not installed"
done
[ -s "$config" ] && [ -s "$example" ] && ! cmp -s "$config" "$example" &&
    fail "etc/tavrel/tavreld.conf is not the example installed beside the documents"

# The installed tavreld takes the configuration the unit names, and the example.
if [ -x "$root/usr/bin/tavreld" ]; then
    for file in "$config" "$example"; do
        [ -s "$file" ] || continue
        checked=$(env -u STATE_DIRECTORY "$root/usr/bin/tavreld" --check --config "$file" 2>&1) ||
            fail "tavreld --check refuses ${file#"$root"/}: $checked"
    done
fi

# One value of the unit's key, or nothing.
unit_value() {
    sed -n "s/^$1=//p" "$unit" | tail -n 1
}

if [ -s "$unit" ]; then
    exec_start=$(unit_value ExecStart)
    [ "$exec_start" = "/usr/bin/tavreld --config /etc/tavrel/tavreld.conf" ] ||
        fail "the unit starts \"$exec_start\", not tavreld with /etc/tavrel/tavreld.conf"
    [ "$(unit_value User)" = tavreld ] || fail "the unit does not run the service as tavreld"
    grep -qx 'SupplementaryGroups=dialout' "$unit" ||
        fail "the unit does not give the service the group dialout"
    grep -qx 'PrivateDevices=yes' "$unit" && fail "PrivateDevices=yes hides the serial ports"

    # systemd's own reading of the unit, inside ROOT: the program it starts must be there.
    # Only this unit is verified, not the system's units it names, which ROOT does not hold.
    verify() {
        systemd-analyze verify --man=no --recursive-errors=no --root="$1" "$2" 2>&1
    }
    if ! command -v systemd-analyze >/dev/null; then
        echo "SKIP: systemd-analyze is not installed (package systemd); the unit is not verified"
    else
        # First a unit that cannot be wrong: if that does not pass, systemd-analyze cannot
        # verify units here at all.
        probe=$(mktemp -d)
        mkdir -p "$probe/usr/lib/systemd/system" "$probe/usr/bin"
        printf '#!/bin/sh\n' >"$probe/usr/bin/probe" && chmod +x "$probe/usr/bin/probe"
        printf '[Service]\nExecStart=/usr/bin/probe\n' \
            >"$probe/usr/lib/systemd/system/probe.service"
        if probed=$(verify "$probe" probe.service) && [ -z "$probed" ]; then
            verified=$(verify "$root" tavreld.service) && [ -z "$verified" ] ||
                fail "systemd-analyze verify finds fault with tavreld.service: $verified"
        else
            echo "SKIP: systemd-analyze cannot verify units here; the unit is not verified: $probed"
        fi
        rm -rf "$probe"
    fi
fi

# The user the unit names is the one the sysusers.d file makes, in dialout.
if [ -s "$sysusers" ]; then
    if command -v systemd-sysusers >/dev/null; then
        made=$(systemd-sysusers --dry-run --root="$root" 2>&1) ||
            fail "systemd-sysusers cannot read usr/lib/sysusers.d/tavreld.conf: $made"
        grep -q "^Creating user 'tavreld'" <<<"$made" ||
            fail "systemd-sysusers does not make the user tavreld: $made"
        # Anything but what it would make and write is a complaint about a line.
        complaints=$(grep -Ev '^(Creating (user|group) |Would write )' <<<"$made" || true)
        [ -z "$complaints" ] || fail "systemd-sysusers finds fault with the file: $complaints"
    else
        echo "SKIP: systemd-sysusers is not installed (package systemd); the user is not checked"
    fi
    grep -Eq '^m[[:space:]]+tavreld[[:space:]]+dialout[[:space:]]*$' "$sysusers" ||
        fail "the sysusers.d file does not put tavreld in dialout"
fi

if [ -n "$control" ]; then
    # Every file under /etc is a conffile, and every conffile is there.
    listed=$(sort "$control/conffiles" 2>/dev/null || true)
    shipped=$(cd "$root" && find etc -type f 2>/dev/null | sed 's|^|/|' | sort || true)
    [ "$listed" = "$shipped" ] || fail "the conffiles differ from the files under /etc:
$(diff <(echo "$listed") <(echo "$shipped"))"
    for script in postinst prerm postrm; do
        file=$control/$script
        if [ ! -x "$file" ]; then
            fail "the maintainer script $script is missing or not executable"
            continue
        fi
        sh -n "$file" || fail "the maintainer script $script does not parse"
        # The service is the administrator's to enable and start; a script may only reload
        # systemd, restart a running service after an upgrade and stop it on removal.
        if grep -En '(systemctl|deb-systemd-invoke|deb-systemd-helper)' "$file" |
            grep -Ev 'daemon-reload|try-restart|invoke stop' | grep -q .; then
            fail "$script does more with the unit than reload, try-restart and stop it"
        fi
    done
    # The postinst makes the user the unit runs as, with the sysusers.d file's home (its field
    # after the quoted description).
    if [ -x "$control/postinst" ] && [ -s "$sysusers" ]; then
        home=$(sed -En 's/^u\s+tavreld\s.*"\s+(\S+).*/\1/p' "$sysusers")
        joined=$(sed -e ':a' -e '/\\$/{N;s/\\\n//;ba}' "$control/postinst")
        grep -Eq "adduser .*--system .*--home $home .*tavreld\$" <<<"$joined" ||
            fail "the postinst does not make the system user tavreld with the home $home"
    fi
fi

if ((failures)); then
    exit 1
fi
echo "The service's files are complete."
