; An installer for the Korvane add-in: it puts the files in place, registers
; the add-in with korvane-register.exe, and its uninstaller takes the add-in
; out again with korvane-unregister.exe before the files go. Per user, or
; with -DALLUSERS for all users of the machine (as an administrator, into
; Program Files).
;   makensis -DKORVANE_FILES=<folder with the .exe and the add-in's files> -DVERSION=1.1.0 [-DALLUSERS] korvane.nsi
; The add-in's files: an assembly for each Revit version (Kestrun2021.dll to
; Kestrun2026.dll, as the manifests name them) and the icon export.png.
; Each program's log goes to %TEMP%\korvane-setup.log.
Unicode true
Target amd64-unicode   ; the 64-bit stub: the programs are x86-64
!include LogicLib.nsh

!ifndef KORVANE_FILES
  !define KORVANE_FILES "."
!endif
!ifndef OUTFILE
  !define OUTFILE "korvane-setup.exe"
!endif
!ifndef VERSION
  !define VERSION "1.1.0"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvane"
!define LOG "$TEMP\korvane-setup.log"
!ifdef ALLUSERS
  !define ROOT HKLM
  !define SCOPE "/allusers"
!else
  !define ROOT HKCU
  !define SCOPE ""
!endif

Name "Korvane add-in"
OutFile "${OUTFILE}"
!ifdef ALLUSERS
  RequestExecutionLevel admin   ; the manifests of all users
  InstallDir "$PROGRAMFILES64\Korvane"
!else
  RequestExecutionLevel user   ; per user: the manifests go into this user's profile
  InstallDir "$LOCALAPPDATA\Programs\Korvane"
!endif
InstallDirRegKey ${ROOT} "${UNINSTALL_KEY}" "InstallLocation"   ; a reinstall finds the first copy

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  !ifdef ALLUSERS
    SetShellVarContext all
  !endif
FunctionEnd

Function un.onInit
  !ifdef ALLUSERS
    SetShellVarContext all
  !endif
FunctionEnd

Section "Korvane add-in"
  SetOutPath "$INSTDIR"
  File "${KORVANE_FILES}\korvane-register.exe"
  File "${KORVANE_FILES}\korvane-unregister.exe"
  File "${KORVANE_FILES}\Kestrun20*.dll"
  File "${KORVANE_FILES}\export.png"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "DisplayName" "Korvane add-in"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "Publisher" "Quadrelle"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD ${ROOT} "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD ${ROOT} "${UNINSTALL_KEY}" "NoRepair" 1

  ; A program that can't be started sets the error flag and leaves $0 empty.
  ; The exit code arrives unsigned: compare it as a number, never as text.
  ClearErrors
  ExecWait '"$INSTDIR\korvane-register.exe" ${SCOPE} "/log=${LOG}"' $0
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "korvane-register.exe could not be started: the Korvane add-in is not registered." /SD IDOK
    SetErrorLevel 2
    Abort
  ${ElseIf} $0 = 0
    DetailPrint "The Korvane add-in is registered."
  ${ElseIf} $0 = -3
    DetailPrint "The Korvane add-in is registered; Revit is running."
    MessageBox MB_ICONINFORMATION "Restart Revit to load the Korvane add-in." /SD IDOK
  ${ElseIf} $0 = -2
    DetailPrint "No Revit 2021 to 2026 in this scope: nothing to register."
  ${Else}
    DetailPrint "korvane-register.exe ended with $0; its log: ${LOG}"
    MessageBox MB_ICONSTOP "The Korvane add-in could not be registered (exit code $0). See ${LOG}." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
SectionEnd

Section "Uninstall"
  ClearErrors
  ExecWait '"$INSTDIR\korvane-unregister.exe" ${SCOPE} "/log=${LOG}"' $0
  ${If} ${Errors}
    ; Without the program the product must still go: say what stays.
    MessageBox MB_ICONEXCLAMATION "korvane-unregister.exe could not be started: remove the manifests ExportToKorvane.addin from the Revit add-in folders by hand." /SD IDOK
  ${ElseIf} $0 = 0
  ${OrIf} $0 = -2
    DetailPrint "The Korvane add-in is removed."
  ${ElseIf} $0 = -3
    MessageBox MB_ICONINFORMATION "Restart Revit to unload the Korvane add-in." /SD IDOK
  ${Else}
    ; The files stay, so that a manifest left behind still points at them.
    MessageBox MB_ICONSTOP "The Korvane add-in could not be removed (exit code $0). Close Revit and try again. See ${LOG}." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  Delete "$INSTDIR\korvane-register.exe"
  Delete "$INSTDIR\korvane-unregister.exe"
  Delete "$INSTDIR\Kestrun20*.dll"
  Delete "$INSTDIR\export.png"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey ${ROOT} "${UNINSTALL_KEY}"
SectionEnd
