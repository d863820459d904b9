# Sourced by run.sh and test.sh: installs the Debian packages the build needs when any is
# missing. As root it calls apt-get directly; as a normal user it uses sudo for that step only.
tavlora_packages=(
  cmake ninja-build ccache mold g++ pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-l10n-tools qt6-multimedia-dev qt6-pdf-dev qt6-svg-dev
  qt6-speech-dev qt6-speech-flite-plugin qt6-declarative-dev libexttextcat-dev
  libsqlite3-dev libxml2-dev libminizip-dev zlib1g-dev libplist-dev
  libgtest-dev libgmock-dev libbenchmark-dev libc6-dbg
  libpq-dev postgresql openssl
)

tavlora_install_packages() {
  local missing=()
  local package
  for package in "${tavlora_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -q || return 1
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}
