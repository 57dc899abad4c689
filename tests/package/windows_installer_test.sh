#!/usr/bin/env bash
# The Windows installer under wine, in a fresh prefix of its own: the programs' icon and version
# block, a silent install (files, Start-menu entries, the uninstall entry, the firewall commands),
# the installed console program, then a silent uninstall that takes all of it away again and
# leaves the user's own files in image\. Then the README files as the user's: one changed after
# the install stays, ones that were there before are neither overwritten nor removed, and
# nothing is removed through an image folder that is a junction (a symbolic link, which wine
# shows as one).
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
# What the uninstaller will compare with: the hashes of the very files written.
sha() { sha256sum "$1" | cut -d' ' -f1; }
[ "$(value ReadmeSha256)" = "$(sha "$instdir/README.txt")" ] ||
  fail "README.txt's hash recorded as '$(value ReadmeSha256)'"

for f in "${programs[@]}" qx-recovery-net-helper.exe; do
  cmp -s "$bindir/$f" "$instdir/$f" || fail "$f not installed"
done
# The image folder is the user's own, where the programs look after a folder beside them: none
# is made beside them, or it would win.
images=$(dirname "$(dirname "$instdir")")/qx-recovery/image
[ "$(value UserImageReadmeSha256)" = "$(sha "$images/README.txt")" ] ||
  fail "the image folder's README.txt hash recorded as '$(value UserImageReadmeSha256)'"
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

# The firewall: the exact netsh command lines, two rules per program (the data connection: TCP
# from the gateway; its discovery answer: UDP from the gateway to port 5035), each old one
# removed first.
expect() {
  for exe in "${programs[@]}"; do
    local program="program=\"$instdir_w\\$exe\""
    local data='"qx-recovery gateway data"' discovery='"qx-recovery gateway discovery"'
    [ "$1" = install ] && printf '%s\n' \
      "advfirewall firewall delete rule name=$data dir=in $program" \
      "advfirewall firewall add rule name=$data dir=in action=allow remoteip=192.168.0.1 protocol=TCP $program" \
      "advfirewall firewall delete rule name=$discovery dir=in $program" \
      "advfirewall firewall add rule name=$discovery dir=in action=allow remoteip=192.168.0.1 protocol=UDP localport=5035 $program"
    [ "$1" = uninstall ] && printf '%s\n' \
      "advfirewall firewall delete rule name=$data dir=in $program" \
      "advfirewall firewall delete rule name=$discovery dir=in $program"
  done
}
ran() {
  tr -d '\r' <"$log" | while IFS= read -r line; do
    case ${line,,} in '"c:\windows\system32\netsh.exe" '*) echo "${line#*netsh.exe\" }" ;; *) echo "other netsh: $line" ;; esac
  done
}
diff <(expect install) <(ran) || fail "the installer's netsh commands"
: >"$log"

# A user's firmware in the image folder must survive the uninstall, and so must a README.txt
# once the user has written into it; everything installed must go.
echo firmware >"$images/firmware.img"
printf 'my notes\r\n' >>"$instdir/README.txt"
cp "$instdir/README.txt" "$work/readme-changed"
cp "$images/README.txt" "$work/image-readme-ours"
uninstall() {
  wine "$instdir/Uninstall.exe" /S || fail "the silent uninstall ended with status $?"
  wineserver -w
  wine reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry is still there"
  [ -e "$console_lnk" ] || [ -e "$images_lnk" ] || [ -e "$startmenu/qx-recovery.lnk" ] &&
    fail "a Start-menu entry is still there"
  # A folder that is gone holds nothing.
  left=$( (cd "$instdir" 2>/dev/null && find . -mindepth 1 || true) | sort | tr '\n' ' ')
  images_left=$( (cd "$images" 2>/dev/null && find . -mindepth 1 || true) | sort | tr '\n' ' ')
}
uninstall
diff <(expect uninstall) <(ran) || fail "the uninstaller's netsh commands"
[ "$left" = "./README.txt " ] || fail "left in the program folder: $left"
cmp -s "$instdir/README.txt" "$work/readme-changed" || fail "the changed README.txt was touched"
[ "$images_left" = "./firmware.img " ] || fail "left in the image folder: $images_left"

# Folders the user had already, with README files of the user's own: kept through the install
# and the uninstall.
rm -rf "$instdir" "$images" && mkdir -p "$instdir" "$images"
printf 'mine\r\n' >"$instdir/README.txt"
printf 'my image notes\r\n' >"$images/README.txt"
wine "$installer" /S || fail "the second silent install ended with status $?"
wineserver -w
[ "$(cat "$instdir/README.txt")" = $'mine\r' ] || fail "the install overwrote the user's README.txt"
[ "$(cat "$images/README.txt")" = $'my image notes\r' ] ||
  fail "the install overwrote the user's image folder README.txt"
[ -z "$(value ReadmeSha256)$(value UserImageReadmeSha256)" ] || fail "a hash recorded for the user's files"
uninstall
[ "$left" = "./README.txt " ] || fail "left in the program folder: $left"
[ "$images_left" = "./README.txt " ] || fail "left in the image folder: $images_left"
[ "$(cat "$instdir/README.txt")" = $'mine\r' ] || fail "the uninstall touched the user's README.txt"

# The image folder as a junction to a folder of the user's that holds a README just like ours:
# nothing is installed into it, nothing removed from it, and it stays.
rm -rf "$instdir" "$images" && mkdir -p "$work/elsewhere"
cp "$work/image-readme-ours" "$work/elsewhere/README.txt"
ln -s "$work/elsewhere" "$images"
wine "$installer" /S || fail "the third silent install ended with status $?"
wineserver -w
[ -z "$(value UserImageReadmeSha256)" ] || fail "a README installed through the junction"
# As if it had been: the uninstaller must not reach through the junction all the same.
wine reg add "$key" /v UserImageReadmeSha256 /d "$(sha "$work/elsewhere/README.txt")" /f >/dev/null 2>&1
uninstall
[ -L "$images" ] || fail "the image folder's junction is gone"
[ -f "$work/elsewhere/README.txt" ] || fail "the uninstall removed a file through the junction"

# An older install's image folder beside the programs, holding only its unchanged README (its
# hash recorded): it goes, so that it cannot win over the user's image folder.
rm -rf "$instdir" "$images" && mkdir -p "$instdir/image"
cp "$work/image-readme-ours" "$instdir/image/README.txt"
wine reg add "$key" /v ImageReadmeSha256 /d "$(sha "$instdir/image/README.txt")" /f >/dev/null 2>&1
wine "$installer" /S || fail "the fourth silent install ended with status $?"
wineserver -w
[ ! -e "$instdir/image" ] || fail "an older install's image folder is still beside the programs"
uninstall

wineserver -k || true
elapsed=$((($(date +%s%N) - started) / 1000000))
printf 'windows installer: install, run, uninstall under wine in %d.%03d s\n' \
  $((elapsed / 1000)) $((elapsed % 1000))
