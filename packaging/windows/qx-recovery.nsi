; The per-user Windows installer of qx-recovery (make windows-installer). Everything goes where
; the user may write without administrator rights: the programs under
; %LOCALAPPDATA%\Programs\qx-recovery, the Start-menu entries and the uninstall entry under the
; user's own profile and HKCU. Only the firewall rules need an administrator (see SecFirewall).
;
; The two README.txt files are the user's once they are there: one that was there before, or
; that was changed since, is left as it is; the uninstaller removes a README only when its
; SHA-256 is the one recorded when it was written, and never reaches through a junction.
;
; Defined by cmake/windows_installer.cmake: VERSION, OUTFILE, ICON, CLI_EXE, README,
; IMAGE_README, and WIZARD_EXE when the wizard is built.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define NAME "qx-recovery"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"
; Two rules per installed program, under these names; the uninstaller removes them by name and
; program, so a rule the user added by hand (README) is left alone.
!define FW_RULE "qx-recovery gateway data"
!define FW_RULE_DISCOVERY "qx-recovery gateway discovery"
; The boot loader's data connection: incoming TCP from the gateway's fixed address only; its
; discovery answer: UDP from that address to the discovery port.
!define FW_WHERE "dir=in action=allow remoteip=192.168.0.1 protocol=TCP"
!define FW_WHERE_DISCOVERY "dir=in action=allow remoteip=192.168.0.1 protocol=UDP localport=5035"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "${NAME} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "FileDescription" "${NAME} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "The qx-recovery developers"
VIAddVersionKey "LegalCopyright" "2026 The qx-recovery developers, GPL-2.0-or-later"

; netsh with the arguments in $R0 as administrator: directly when this process already is one,
; through the UAC prompt when the user is there to answer it, not at all in a silent install
; without rights. Leaves the exit status in $R1 ("skipped" when it did not run).
!macro QX_NETSH_ELEVATED UN
Function ${UN}NetshElevated
  UserInfo::GetAccountType
  Pop $R2
  ${If} $R2 == "Admin"
    DetailPrint "netsh $R0"
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" $R0'
    Pop $R1
  ${ElseIfNot} ${Silent}
    DetailPrint "netsh $R0 (as administrator)"
    ClearErrors
    ExecShellWait "runas" "$SYSDIR\netsh.exe" "$R0" SW_HIDE
    ; runas gives no exit status: SecFirewall asks the firewall afterwards.
    ${If} ${Errors}
      StrCpy $R1 "declined"
    ${Else}
      StrCpy $R1 0
    ${EndIf}
  ${Else}
    StrCpy $R1 "skipped"
  ${EndIf}
FunctionEnd
!macroend
!insertmacro QX_NETSH_ELEVATED ""
!insertmacro QX_NETSH_ELEVATED "un."

;  The SHA-256 of the file named by $R0 as lower-case hex in $R1; "" when it cannot be read
; (or is larger than any README of ours could be).
!macro QX_FILE_HASH UN
Function ${UN}FileHash
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  StrCpy $R1 ""
  ClearErrors
  FileOpen $0 "$R0" r
  ${IfNot} ${Errors}
    FileSeek $0 0 END $1
    FileSeek $0 0 SET
    ${If} $1 <= 1048576
      System::Alloc $1
      Pop $2
      System::Call 'kernel32::ReadFile(p r0, p r2, i r1, *i 0 r3, p 0) i .r4'
      ${If} $4 != 0
      ${AndIf} $3 == $1
        System::Call 'advapi32::CryptAcquireContextW(*p 0 r5, p 0, p 0, i 24, i 0xF0000000) i .r4'
        ${If} $4 != 0
          System::Call 'advapi32::CryptCreateHash(p r5, i 0x800C, p 0, i 0, *p 0 r6) i .r4'
          ${If} $4 != 0
            System::Alloc 32
            Pop $7
            System::Call 'advapi32::CryptHashData(p r6, p r2, i r3, i 0) i .r4'
            ${If} $4 != 0
              System::Call 'advapi32::CryptGetHashParam(p r6, i 2, p r7, *i 32, i 0) i .r4'
            ${EndIf}
            ${If} $4 != 0
              StrCpy $8 0
              ${While} $8 < 32
                IntPtrOp $3 $7 + $8
                System::Call '*$3(&i1 .r4)'
                IntOp $4 $4 & 0xFF
                IntFmt $4 "%02x" $4
                StrCpy $R1 "$R1$4"
                IntOp $8 $8 + 1
              ${EndWhile}
            ${EndIf}
            System::Free $7
            System::Call 'advapi32::CryptDestroyHash(p r6)'
          ${EndIf}
          System::Call 'advapi32::CryptReleaseContext(p r5, i 0)'
        ${EndIf}
      ${EndIf}
      System::Free $2
    ${EndIf}
    FileClose $0
  ${EndIf}
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; $R1: 1 when the path in $R0 is a junction or another reparse point (never followed), else 0.
Function ${UN}IsReparsePoint
  System::Call 'kernel32::GetFileAttributesW(w "$R0") i .R1'
  ${If} $R1 == -1
    StrCpy $R1 0
  ${Else}
    IntOp $R1 $R1 & 0x400
    ${If} $R1 != 0
      StrCpy $R1 1
    ${EndIf}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro QX_FILE_HASH ""
!insertmacro QX_FILE_HASH "un."

; A README written where none is, or over the one this installer wrote (unchanged since), and
; its hash recorded; any other file of that name is the user's and stays.
!macro QX_README SOURCE FOLDER VALUE
  StrCpy $R0 "${FOLDER}\README.txt"
  StrCpy $R5 1
  ${If} ${FileExists} "$R0"
    Call FileHash
    ReadRegStr $R2 HKCU "${UNINST_KEY}" "${VALUE}"
    ${If} $R2 == ""
    ${OrIf} $R1 != $R2
      StrCpy $R5 0
      DetailPrint "$R0 is not the one this installer wrote: left as it is"
    ${EndIf}
  ${EndIf}
  ${If} $R5 == 1
    SetOutPath "${FOLDER}"
    File "/oname=README.txt" "${SOURCE}"
    Call FileHash
    WriteRegStr HKCU "${UNINST_KEY}" "${VALUE}" "$R1"
  ${EndIf}
!macroend

; The README only when it is still the one this installer wrote.
!macro QX_REMOVE_README FOLDER VALUE
  StrCpy $R0 "${FOLDER}\README.txt"
  ReadRegStr $R2 HKCU "${UNINST_KEY}" "${VALUE}"
  ${If} ${FileExists} "$R0"
    Call un.FileHash
    ${If} $R2 != ""
    ${AndIf} $R1 == $R2
      Delete "$R0"
    ${Else}
      DetailPrint "$R0 was changed or is not ours: left as it is"
    ${EndIf}
  ${EndIf}
!macroend

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "qx-recovery" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${CLI_EXE}"
!ifdef WIZARD_EXE
  File "${WIZARD_EXE}"
!endif
  ; Sets up the recovery's address for a run; the programs start it from this folder only.
  File "${NET_HELPER_EXE}"
  !insertmacro QX_README "${README}" "$INSTDIR" "ReadmeSha256"
  ; The image folder is this user's, where the programs look after a folder beside them: one
  ; beside them would win, so none is made there, and the one an older install made goes once
  ; it holds nothing but that install's unchanged README. Never through a junction.
  StrCpy $R0 "$INSTDIR\image"
  Call IsReparsePoint
  ${If} $R1 == 0
    StrCpy $R0 "$INSTDIR\image\README.txt"
    ${If} ${FileExists} "$R0"
      Call FileHash
      ReadRegStr $R2 HKCU "${UNINST_KEY}" "ImageReadmeSha256"
      ${If} $R2 != ""
      ${AndIf} $R1 == $R2
        Delete "$R0"
        DeleteRegValue HKCU "${UNINST_KEY}" "ImageReadmeSha256"
      ${EndIf}
    ${EndIf}
    RMDir "$INSTDIR\image"
  ${EndIf}
  StrCpy $R0 "$LOCALAPPDATA\${NAME}\image"
  Call IsReparsePoint
  ${If} $R1 == 0
    CreateDirectory "$LOCALAPPDATA\${NAME}\image"
    !insertmacro QX_README "${IMAGE_README}" "$LOCALAPPDATA\${NAME}\image" "UserImageReadmeSha256"
  ${Else}
    DetailPrint "$LOCALAPPDATA\${NAME}\image is a junction: nothing is installed into it"
  ${EndIf}

  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
!ifdef WIZARD_EXE
  CreateShortCut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\qx-recovery.exe"
!endif
  ; The console program in a command prompt that stays open, started in the program's folder.
  CreateShortCut "$SMPROGRAMS\${NAME} (console).lnk" "$SYSDIR\cmd.exe" \
    "/k qx-recovery-cli.exe --help" "$INSTDIR\qx-recovery-cli.exe" 0
  CreateShortCut "$SMPROGRAMS\${NAME} (image folder).lnk" "$LOCALAPPDATA\${NAME}\image"

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "The qx-recovery developers"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\qx-recovery-cli.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

!macro QX_ADD_RULE EXE RULE WHERE
  ; A second install would add the rule twice: the old one goes first.
  StrCpy $R3 'program="$INSTDIR\${EXE}"'
  StrCpy $R0 'advfirewall firewall delete rule name="${RULE}" dir=in $R3'
  Call NetshElevated
  StrCpy $R0 'advfirewall firewall add rule name="${RULE}" ${WHERE} $R3'
  StrCpy $R6 "$R6$\r$\n  netsh $R0"
  Call NetshElevated
  ${If} $R1 == 0
    WriteRegDWORD HKCU "${UNINST_KEY}" "FirewallRule" 1
  ${Else}
    StrCpy $R4 "$R4$\r$\n  netsh $R0"
  ${EndIf}
!macroend

Section "Firewall rules for the gateway" SecFirewall
  ; $R4: the commands that failed; $R6: all of them, for when the UAC path cannot tell.
  StrCpy $R4 ""
  StrCpy $R6 ""
  !insertmacro QX_ADD_RULE "qx-recovery-cli.exe" "${FW_RULE}" "${FW_WHERE}"
  !insertmacro QX_ADD_RULE "qx-recovery-cli.exe" "${FW_RULE_DISCOVERY}" "${FW_WHERE_DISCOVERY}"
!ifdef WIZARD_EXE
  !insertmacro QX_ADD_RULE "qx-recovery.exe" "${FW_RULE}" "${FW_WHERE}"
  !insertmacro QX_ADD_RULE "qx-recovery.exe" "${FW_RULE_DISCOVERY}" "${FW_WHERE_DISCOVERY}"
!endif
  UserInfo::GetAccountType
  Pop $R2
  ${If} $R4 == ""
  ${AndIf} $R2 != "Admin"
    nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall firewall show rule name="${FW_RULE}"'
    Pop $R1
    ${If} $R1 == 0
      nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall firewall show rule name="${FW_RULE_DISCOVERY}"'
      Pop $R1
    ${EndIf}
    ${If} $R1 != 0
      StrCpy $R4 "$R6"
      DeleteRegValue HKCU "${UNINST_KEY}" "FirewallRule"
    ${EndIf}
  ${EndIf}
  ${If} $R4 != ""
    DetailPrint "The firewall rules were not added ($R1); README.txt says how to add them."
    MessageBox MB_OK|MB_ICONEXCLAMATION "The firewall rules were not added ($R1). \
      Without them the gateway can neither answer the search nor send the recovery its data. \
      In a command prompt run as administrator:$\r$\n$R4" /SD IDOK
  ${EndIf}
SectionEnd

!macro QX_DELETE_RULE EXE RULE
  StrCpy $R3 'program="$INSTDIR\${EXE}"'
  StrCpy $R0 'advfirewall firewall delete rule name="${RULE}" dir=in $R3'
  Call un.NetshElevated
  ${If} $R1 != 0
    DetailPrint "The firewall rule for ${EXE} is left ($R1): netsh $R0"
  ${EndIf}
!macroend

Section "Uninstall"
  ReadRegDWORD $0 HKCU "${UNINST_KEY}" "FirewallRule"
  ${If} $0 == 1
    !insertmacro QX_DELETE_RULE "qx-recovery-cli.exe" "${FW_RULE}"
    !insertmacro QX_DELETE_RULE "qx-recovery-cli.exe" "${FW_RULE_DISCOVERY}"
!ifdef WIZARD_EXE
    !insertmacro QX_DELETE_RULE "qx-recovery.exe" "${FW_RULE}"
    !insertmacro QX_DELETE_RULE "qx-recovery.exe" "${FW_RULE_DISCOVERY}"
!endif
  ${EndIf}

  Delete "$SMPROGRAMS\${NAME}.lnk"
  Delete "$SMPROGRAMS\${NAME} (console).lnk"
  Delete "$SMPROGRAMS\${NAME} (image folder).lnk"
  Delete "$INSTDIR\qx-recovery-cli.exe"
  Delete "$INSTDIR\qx-recovery.exe"
  Delete "$INSTDIR\qx-recovery-net-helper.exe"
  !insertmacro QX_REMOVE_README "$INSTDIR" "ReadmeSha256"
  ; Never through a junction: what it leads to is not ours.
  StrCpy $R0 "$INSTDIR\image"
  Call un.IsReparsePoint
  ${If} $R1 == 0
    !insertmacro QX_REMOVE_README "$INSTDIR\image" "ImageReadmeSha256"
    ; Only what was installed: firmware the user put into image\ stays, and with it the folder.
    RMDir "$INSTDIR\image"
  ${EndIf}
  Delete "$INSTDIR\Uninstall.exe"
  ; The same for this user's image folder: its README only while unchanged, the folders only
  ; when empty (firmware the user put there stays, and so do the run logs beside it).
  StrCpy $R0 "$LOCALAPPDATA\${NAME}\image"
  Call un.IsReparsePoint
  ${If} $R1 == 0
    !insertmacro QX_REMOVE_README "$LOCALAPPDATA\${NAME}\image" "UserImageReadmeSha256"
    RMDir "$LOCALAPPDATA\${NAME}\image"
  ${EndIf}
  RMDir "$LOCALAPPDATA\${NAME}"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd
