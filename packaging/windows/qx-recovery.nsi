; The per-user Windows installer of qx-recovery (make windows-installer). Everything goes where
; the user may write without administrator rights: the programs under
; %LOCALAPPDATA%\Programs\qx-recovery, the Start-menu entries and the uninstall entry under the
; user's own profile and HKCU. Only the firewall rule needs an administrator (see SecFirewall).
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
; One rule per installed program, all under this name; the uninstaller removes them by name and
; program, so a rule the user added by hand (README) is left alone.
!define FW_RULE "qx-recovery gateway data"
; The boot loader's data connection: incoming TCP from the gateway's fixed address only.
!define FW_WHERE "dir=in action=allow remoteip=192.168.0.1 protocol=TCP"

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
  File "/oname=README.txt" "${README}"
  ; The image folder is this user's, where the programs look after a folder beside them (which
  ; an older install made, and which would win): the Start menu opens it.
  Delete "$INSTDIR\image\README.txt"
  RMDir "$INSTDIR\image"
  SetOutPath "$LOCALAPPDATA\${NAME}\image"
  File "/oname=README.txt" "${IMAGE_README}"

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

!macro QX_ADD_RULE EXE
  ; A second install would add the rule twice: the old one goes first.
  StrCpy $R3 'program="$INSTDIR\${EXE}"'
  StrCpy $R0 'advfirewall firewall delete rule name="${FW_RULE}" dir=in $R3'
  Call NetshElevated
  StrCpy $R0 'advfirewall firewall add rule name="${FW_RULE}" ${FW_WHERE} $R3'
  Call NetshElevated
  ${If} $R1 == 0
    WriteRegDWORD HKCU "${UNINST_KEY}" "FirewallRule" 1
  ${Else}
    StrCpy $R4 "$R4$\r$\n  netsh $R0"
  ${EndIf}
!macroend

Section "Windows Firewall rule for the gateway's data connection" SecFirewall
  StrCpy $R4 ""
  !insertmacro QX_ADD_RULE "qx-recovery-cli.exe"
!ifdef WIZARD_EXE
  !insertmacro QX_ADD_RULE "qx-recovery.exe"
!endif
  UserInfo::GetAccountType
  Pop $R2
  ${If} $R4 == ""
  ${AndIf} $R2 != "Admin"
    nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall firewall show rule name="${FW_RULE}"'
    Pop $R1
    ${If} $R1 != 0
      StrCpy $R4 "$\r$\n  netsh $R0"
      DeleteRegValue HKCU "${UNINST_KEY}" "FirewallRule"
    ${EndIf}
  ${EndIf}
  ${If} $R4 != ""
    DetailPrint "The firewall rule was not added ($R1); README.txt says how to add it."
    MessageBox MB_OK|MB_ICONEXCLAMATION "The firewall rule was not added ($R1). \
      Without it the gateway cannot send the recovery its data. In a command prompt run as \
      administrator:$\r$\n$R4" /SD IDOK
  ${EndIf}
SectionEnd

!macro QX_DELETE_RULE EXE
  StrCpy $R3 'program="$INSTDIR\${EXE}"'
  StrCpy $R0 'advfirewall firewall delete rule name="${FW_RULE}" dir=in $R3'
  Call un.NetshElevated
  ${If} $R1 != 0
    DetailPrint "The firewall rule for ${EXE} is left ($R1): netsh $R0"
  ${EndIf}
!macroend

Section "Uninstall"
  ReadRegDWORD $0 HKCU "${UNINST_KEY}" "FirewallRule"
  ${If} $0 == 1
    !insertmacro QX_DELETE_RULE "qx-recovery-cli.exe"
!ifdef WIZARD_EXE
    !insertmacro QX_DELETE_RULE "qx-recovery.exe"
!endif
  ${EndIf}

  Delete "$SMPROGRAMS\${NAME}.lnk"
  Delete "$SMPROGRAMS\${NAME} (console).lnk"
  Delete "$SMPROGRAMS\${NAME} (image folder).lnk"
  Delete "$INSTDIR\qx-recovery-cli.exe"
  Delete "$INSTDIR\qx-recovery.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\image\README.txt"
  Delete "$INSTDIR\Uninstall.exe"
  ; Only what was installed: firmware the user put into image\ stays, and with it the folder
  ; (and the run logs beside it).
  Delete "$LOCALAPPDATA\${NAME}\image\README.txt"
  RMDir "$LOCALAPPDATA\${NAME}\image"
  RMDir "$LOCALAPPDATA\${NAME}"
  RMDir "$INSTDIR\image"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd
