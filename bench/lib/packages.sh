# shellcheck shell=bash
# install_packages PACKAGE ...: installs the named Debian packages (the
# peer tools a compare script times) with apt-get, through sudo when not
# root; does nothing without arguments. Sourced by the compare scripts.
install_packages() {
    [ "$#" -gt 0 ] || return 0
    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        as_root=(sudo)
    fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"
}
