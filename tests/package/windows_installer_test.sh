#!/usr/bin/env bash
# The Windows installer under wine, in a fresh prefix of its own: the programs' icon and version
# block, a silent install (files, Start-menu entries, the uninstall entry, the firewall commands),
# the installed console program, then a silent uninstall that takes all of it away again and
# leaves the user's own files in image\.
# Usage: windows_installer_test.sh INSTALLER NETSH_RECORDER VERSION WORKDIR PROGRAM.exe...
set -euo pipefail
installer=$1 recorder=$2 version=$3 work=$4
shift 4
programs=("$@")

fail() { echo "FAIL: $*" >&2; exit 1; }
started=$(date +%s%N)

rm -rf "$work" && mkdir -p "$work"
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="netsh.exe=n"
unset DISPLAY WAYLAND_DISPLAY
wineboot -i >/dev/null 2>&1
wineserver -w
cp "$recorder" "$WINEPREFIX/drive_c/windows/system32/netsh.exe"
log=$work/netsh.log
QX_NETSH_LOG=$(winepath -w "$log" 2>/dev/null)
export QX_NETSH_LOG

# The icon (every size of the .ico) and the version block of each program in the installer.
# wrestool cannot put a PNG entry back into an .ico: the 256 px one is compared on its own.
bindir=$(dirname "$recorder")/../../bin
icons=$(dirname "$recorder")/../../icons
for exe in "${programs[@]}"; do
  [ "$(wrestool -x --type=14 "$bindir/$exe" | icotool -l - 2>/dev/null)" = \
    "$(icotool -l "$icons/qx-recovery.ico" | grep -v width=256)" ] || fail "$exe: not the icon's sizes"
  wrestool -x --raw --type=3 --name=8 "$bindir/$exe" | cmp -s - "$icons/qx-recovery-256.png" ||
    fail "$exe: not the icon's 256 px picture"
  block=$(wrestool -x --raw --type=16 "$bindir/$exe" | strings -el | tr '\n' '|')
  case $block in *"|ProductVersion|$version|"*"") ;; *) fail "$exe: no version $version in $block" ;; esac
done
block=$(wrestool -x --raw --type=16 "$bindir/qx-recovery-cli.exe" | strings -el | tr '\n' '|')
case $block in *"|OriginalFilename|qx-recovery-cli.exe|"*) ;; *) fail "version block: $block" ;; esac

wine "$installer" /S || fail "the silent install ended with status $?"
wineserver -w

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\qx-recovery'
value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v v="$1" '$1 == v { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }
instdir_w=$(value InstallLocation)
case $instdir_w in 'C:\users\'*'\AppData\Local\Programs\qx-recovery') ;; *) fail "installed into '$instdir_w'" ;; esac
instdir=$(winepath -u "$instdir_w" 2>/dev/null)
instdir=${instdir%/}
[ "$(value DisplayVersion)" = "$version" ] || fail "DisplayVersion '$(value DisplayVersion)'"
[ "$(value UninstallString)" = "\"$instdir_w\\Uninstall.exe\"" ] || fail "UninstallString '$(value UninstallString)'"
[ "$(value FirewallRule)" = "0x1" ] || fail "no note of the firewall rule"

for f in "${programs[@]}"; do cmp -s "$bindir/$f" "$instdir/$f" || fail "$f not installed"; done
# The image folder is the user's own, where the programs look after a folder beside them: none
# is made beside them, or it would win.
images=$(dirname "$(dirname "$instdir")")/qx-recovery/image
for f in "$instdir/README.txt" "$images/README.txt"; do
  [ -s "$f" ] && grep -q $'\r$' "$f" || fail "$f missing or without Windows line ends"
done
[ ! -e "$instdir/image" ] || fail "an image folder beside the programs"
[ -f "$instdir/Uninstall.exe" ] || fail "no uninstaller"

startmenu=$(dirname "$(dirname "$instdir")")/../Roaming/Microsoft/Windows/Start\ Menu/Programs
console_lnk="$startmenu/qx-recovery (console).lnk"
[ -f "$console_lnk" ] || fail "no Start-menu entry for the console"
strings -el "$console_lnk" | grep -qx '/k qx-recovery-cli.exe --help' || fail "console entry's arguments"
images_lnk="$startmenu/qx-recovery (image folder).lnk"
[ -f "$images_lnk" ] || fail "no Start-menu entry for the image folder"
strings -el "$images_lnk" | grep -qi 'AppData\\Local\\qx-recovery\\image$' ||
  strings "$images_lnk" | grep -qi 'AppData\\Local\\qx-recovery\\image$' ||
  fail "the image folder's entry does not open it"
if [[ " ${programs[*]} " == *" qx-recovery.exe "* ]]; then
  [ -f "$startmenu/qx-recovery.lnk" ] || fail "no Start-menu entry for the wizard"
fi

out=$(wine "$instdir/qx-recovery-cli.exe" --version | tr -d '\r') || fail "installed program: status $?"
[ "$out" = "qx-recovery $version" ] || fail "installed program says '$out'"
# With no other folder given, the installed program takes the image folder the installer made.
check=$(wine "$instdir/qx-recovery-cli.exe" --check 2>&1 | tr -d '\r') && fail "--check passed without images"
grep -qi 'folder: C:\\users\\.*\\AppData\\Local\\qx-recovery\\image$' <<<"$check" ||
  fail "--check of the installed program: $check"

# The firewall: the exact netsh command lines, one rule per program, the old one removed first.
expect() {
  for exe in "${programs[@]}"; do
    local program="program=\"$instdir_w\\$exe\""
    [ "$1" = install ] && printf '%s\n' \
      "advfirewall firewall delete rule name=\"qx-recovery gateway data\" dir=in $program" \
      "advfirewall firewall add rule name=\"qx-recovery gateway data\" dir=in action=allow remoteip=192.168.0.1 protocol=TCP $program"
    [ "$1" = uninstall ] && printf '%s\n' \
      "advfirewall firewall delete rule name=\"qx-recovery gateway data\" dir=in $program"
  done
}
ran() {
  tr -d '\r' <"$log" | while IFS= read -r line; do
    case ${line,,} in '"c:\windows\system32\netsh.exe" '*) echo "${line#*netsh.exe\" }" ;; *) echo "other netsh: $line" ;; esac
  done
}
diff <(expect install) <(ran) || fail "the installer's netsh commands"
: >"$log"

# A user's firmware in image\ must survive the uninstall; everything installed must go.
echo firmware >"$images/firmware.img"
wine "$instdir/Uninstall.exe" /S || fail "the silent uninstall ended with status $?"
wineserver -w
diff <(expect uninstall) <(ran) || fail "the uninstaller's netsh commands"
wine reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry is still there"
[ -e "$console_lnk" ] || [ -e "$images_lnk" ] || [ -e "$startmenu/qx-recovery.lnk" ] &&
  fail "a Start-menu entry is still there"
[ ! -e "$instdir" ] || fail "left in the program folder: $(cd "$instdir" && find . -mindepth 1)"
left=$(cd "$images" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./firmware.img " ] || fail "left in the image folder: $left"

wineserver -k || true
elapsed=$((($(date +%s%N) - started) / 1000000))
printf 'windows installer: install, run, uninstall under wine in %d.%03d s\n' \
  $((elapsed / 1000)) $((elapsed % 1000))
