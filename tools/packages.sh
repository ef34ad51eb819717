# Installs the Debian packages named as arguments that are not installed yet. Sourced by the
# scripts in this folder; as root it installs directly, otherwise through sudo.
ensure_packages() {
    local missing=() package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    ((${#missing[@]})) || return 0
    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "run as root to install: ${missing[*]}" >&2; return 1; }
        as_root=(sudo)
    fi
    echo "Installing ${missing[*]}"
    "${as_root[@]}" apt-get update
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}"
}

# Installs a package file (path to a .deb) and what it depends on, again if it is installed
# already, so that a rebuilt package of the same version replaces the one before.
install_package_file() {
    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "run as root to install $1" >&2; return 1; }
        as_root=(sudo)
    fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --reinstall --no-install-recommends "$1"
}

# What the tests use besides the build: edid-decode checks the EDID decoder; ser2net serves the
# simulated switcher on a network port; lintian, desktop-file-validate (desktop-file-utils),
# appstreamcli (appstream) and man (man-db) check the Debian package, the launcher, the metainfo
# and the manuals; systemd-analyze and systemd-sysusers (systemd) check the service's unit and its
# user, reading files only (systemd need not be running); python3 checks that no library compiled
# as one file has two files sharing a name of their own; Clang with its sanitizer runtimes
# (libclang-rt-14-dev) builds the sanitizer build, a second compiler's view of the code at half of
# GCC's build time; headless Chromium (chromium), driven through ChromeDriver (chromium-driver)
# by Selenium (python3-selenium), is the peer of tavreld's page. The product itself needs none of
# them. The broker mosquitto and its clients mosquitto_sub and mosquitto_pub (mosquitto-clients)
# are the peers of tavreld's MQTT bridge; openssl makes the certificates of its TLS test.
test_packages=(edid-decode ser2net lintian desktop-file-utils appstream man-db systemd python3
    clang libclang-rt-14-dev chromium chromium-driver python3-selenium mosquitto mosquitto-clients
    openssl)

# npm, which fetches axe-core for the page's browser test, where no npm is on the PATH yet: a
# Node.js from elsewhere brings its own and conflicts with Debian's (tools/install-axe-core).
npm_packages=(npm)

# What building the Debian package adds to the build: dpkg-shlibdeps (dpkg-dev) works out its
# dependencies, and CPack finds the programs to examine with file.
package_packages=(dpkg-dev file)

# What every build of the panel needs; lld links in a fifth of the default linker's time. The
# service adds Qt HTTP Server, Qt WebSockets and libmosquitto (found with pkg-config) for MQTT.
build_packages=(cmake ninja-build g++ lld qt6-base-dev qt6-serialport-dev qt6-httpserver-dev
    qt6-websockets-dev libgl-dev fonts-liberation fonts-droid-fallback libmosquitto-dev
    pkg-config)
