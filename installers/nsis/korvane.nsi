; An installer for the Korvane add-in: it puts the files in place, registers
; the add-in with korvane-register.exe, and its uninstaller takes the add-in
; out again with korvane-unregister.exe before the files go. Per user, or
; with -DALLUSERS for all users of the machine (as an administrator, into
; Program Files; every user's own copy is taken out first).
;   makensis -DKORVANE_FILES=<folder with the .exe and the add-in's files> -DVERSION=1.1.0 [-DALLUSERS] korvane.nsi
; The add-in's files: an assembly for each Revit version (Kestrun2021.dll to
; Kestrun2026.dll, as the manifests name them), the icon export.png and
; korvane.release, one line with the package's release that the detection
; scripts read; the build fails when one is missing.
; Installer and uninstaller end with 0 when all is well (also when no Revit
; is installed, or Revit runs and must be restarted); with 1618 when Revit
; holds a file that must change, and nothing changed; with 1603 when they
; failed: a failed installation takes out again what it installed, a failed
; upgrade puts the earlier installation back. The log:
; per user %TEMP%\korvane-nsis.log, for all users
; %SystemRoot%\Logs\Software\korvane-nsis.log.
Unicode true
Target amd64-unicode   ; the 64-bit stub: the programs are x86-64
!include LogicLib.nsh
!include FileFunc.nsh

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
!ifdef ALLUSERS
  !define ROOT HKLM
  !define SCOPE "/allusers"
  !define LOGS "$WINDIR\Logs\Software"
!else
  !define ROOT HKCU
  !define SCOPE ""
  !define LOGS "$TEMP"
!endif
!define LOG "${LOGS}\korvane-nsis.log"

; Does `what` for each installed file but the uninstaller.
!macro EachFile what
  !insertmacro ${what} korvane-register.exe
  !insertmacro ${what} korvane-unregister.exe
  !insertmacro ${what} Kestrun2021.dll
  !insertmacro ${what} Kestrun2022.dll
  !insertmacro ${what} Kestrun2023.dll
  !insertmacro ${what} Kestrun2024.dll
  !insertmacro ${what} Kestrun2025.dll
  !insertmacro ${what} Kestrun2026.dll
  !insertmacro ${what} export.png
  !insertmacro ${what} korvane.release
!macroend
!macro Put name
  File "${KORVANE_FILES}\${name}"
!macroend
!macro Take name
  Delete "$INSTDIR\${name}"
!macroend
; Sets $0 to the file when it is there and can't be opened for writing:
; Revit holds an add-in's assembly while it runs.
!macro Held name
  ${If} ${FileExists} "$INSTDIR\${name}"
    ClearErrors
    FileOpen $1 "$INSTDIR\${name}" a
    ${If} ${Errors}
      StrCpy $0 "$INSTDIR\${name}"
    ${Else}
      FileClose $1
    ${EndIf}
  ${EndIf}
!macroend

; Shows a line and appends it to the log, with the time and the release.
!macro Say text
  DetailPrint "${text}"
  ClearErrors
  FileOpen $9 "${LOG}" a
  ${IfNot} ${Errors}
    FileSeek $9 0 END
    ${GetTime} "" "L" $R1 $R2 $R3 $R4 $R5 $R6 $R7
    FileWrite $9 "$R3-$R2-$R1 $R5:$R6:$R7 korvane-nsis ${VERSION}: ${text}$\r$\n"
    FileClose $9
  ${EndIf}
!macroend
; Ends the run with `code`, saying why.
!macro Fail code text
  !insertmacro Say "${text}"
  MessageBox MB_ICONSTOP "${text}" /SD IDOK
  SetErrorLevel ${code}
  Abort
!macroend
; What can't be replaced or removed ends the run with 1618 before anything
; changes.
!macro RefuseHeldFiles
  StrCpy $0 ""
  !insertmacro EachFile Held
  ${If} $0 != ""
    !insertmacro Fail 1618 "$0 is in use: close Revit and try again; nothing is changed."
  ${EndIf}
!macroend
; Runs one of the two programs of the installed folder with the log; leaves
; its exit code in $0, or "" when it can't be started.
!macro Korvane program arguments
  ClearErrors
  ExecWait '"$INSTDIR\${program}" ${arguments} "/log=${LOG}"' $0
  ${If} ${Errors}
    StrCpy $0 ""
  ${Else}
    IntFmt $0 "%d" $0   ; -1, not 4294967295, in the log
  ${EndIf}
!macroend
; A failed installation takes out again what it installed; a failed upgrade
; puts the earlier installation's files back instead, whose manifests name
; them as before, and leaves its entry as it was.
!macro Undo text
  StrCpy $8 "${text}"   ; before $0 changes
  ${If} $Earlier != ""
    ClearErrors
    CopyFiles /SILENT "$Earlier\*.*" "$INSTDIR"
    ${If} ${Errors}
      !insertmacro Fail 1603 "$8 The earlier installation's files could not all be put back: they are in $Earlier; see ${LOG}."
    ${EndIf}
    RMDir /r "$Earlier"
    !insertmacro Fail 1603 "$8 The earlier installation is kept as it was; see ${LOG}."
  ${EndIf}
  !insertmacro Korvane korvane-unregister.exe "${SCOPE}"
  !insertmacro EachFile Take
  Delete "$INSTDIR\uninstall.exe"
  SetOutPath "$TEMP"   ; a folder in use as the current one stays
  RMDir "$INSTDIR"
  DeleteRegKey ${ROOT} "${UNINSTALL_KEY}"
  !insertmacro Fail 1603 "$8 Nothing of this installation is left; see ${LOG}."
!macroend

; Where an upgrade keeps the earlier installation's files until it succeeded.
Var Earlier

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

!macro Begin
  !ifdef ALLUSERS
    SetShellVarContext all
  !endif
  CreateDirectory "${LOGS}"
!macroend

Function .onInit
  !insertmacro Begin
FunctionEnd

Function un.onInit
  !insertmacro Begin
FunctionEnd

; Takes out every user's own copy (for all users) and registers the add-in;
; a failure undoes the installation.
!macro Register
  !ifdef ALLUSERS
    ; A user's own copy would hide the machine's, or load twice.
    !insertmacro Korvane korvane-unregister.exe "/allprofiles"
    ${If} $0 == ""
      !insertmacro Undo "korvane-unregister.exe could not be started: the Korvane add-in is not registered."
    ${ElseIf} $0 = -1
      ; One user's folders never block the machine's install.
      !insertmacro Say "The Korvane add-in could not be taken out of some user's profile (exit code -1): a copy the user registered there may hide the machine's. The machine's install goes on; ${LOG} names each profile."
    ${ElseIf} $0 <> 0
    ${AndIf} $0 <> -2
    ${AndIf} $0 <> -3
      !insertmacro Undo "The Korvane add-in could not be taken out of every user's profile (exit code $0)."
    ${EndIf}
  !endif
  !insertmacro Korvane korvane-register.exe "${SCOPE}"
  ${If} $0 == ""
    !insertmacro Undo "korvane-register.exe could not be started: the Korvane add-in is not registered."
  ${ElseIf} $0 = 0
    !insertmacro Say "The Korvane add-in is registered."
  ${ElseIf} $0 = -3
    !insertmacro Say "The Korvane add-in is registered; Revit is running: restart it to load the add-in."
    MessageBox MB_ICONINFORMATION "Restart Revit to load the Korvane add-in." /SD IDOK
  ${ElseIf} $0 = -2
    !insertmacro Say "No Revit 2021 to 2026 in this scope: nothing to register."
  ${Else}
    !insertmacro Undo "The Korvane add-in could not be registered (exit code $0)."
  ${EndIf}
!macroend

Section "Korvane add-in"
  !insertmacro RefuseHeldFiles
  StrCpy $Earlier ""
  ${If} ${FileExists} "$INSTDIR\korvane-register.exe"
    StrCpy $Earlier "$INSTDIR.earlier"
    RMDir /r "$Earlier"
    CreateDirectory "$Earlier"
    ClearErrors
    CopyFiles /SILENT "$INSTDIR\*.*" "$Earlier"
    ${If} ${Errors}
      RMDir /r "$Earlier"
      !insertmacro Fail 1603 "The earlier installation could not be kept aside; nothing is changed. See ${LOG}."
    ${EndIf}
  ${EndIf}
  SetOutPath "$INSTDIR"
  !insertmacro EachFile Put
  WriteUninstaller "$INSTDIR\uninstall.exe"
  !insertmacro Register
  ${If} $Earlier != ""
    RMDir /r "$Earlier"
  ${EndIf}
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "DisplayName" "Korvane add-in"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "Publisher" "Quadrelle"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; _?= runs it in place: whoever runs this line waits for it and gets its code.
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD ${ROOT} "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD ${ROOT} "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  !insertmacro RefuseHeldFiles
  !insertmacro Korvane korvane-unregister.exe "${SCOPE}"
  ${If} $0 == ""
    ; Without the program the product must still go: say what stays.
    !insertmacro Say "korvane-unregister.exe could not be started: remove the manifests ExportToKorvane.addin from the Revit add-in folders by hand."
    MessageBox MB_ICONEXCLAMATION "korvane-unregister.exe could not be started: remove the manifests ExportToKorvane.addin from the Revit add-in folders by hand." /SD IDOK
  ${ElseIf} $0 = 0
  ${OrIf} $0 = -2
    !insertmacro Say "The Korvane add-in is removed."
  ${ElseIf} $0 = -3
    !insertmacro Say "The Korvane add-in is removed; Revit is running: restart it to unload the add-in."
    MessageBox MB_ICONINFORMATION "Restart Revit to unload the Korvane add-in." /SD IDOK
  ${Else}
    ; The files stay, so that a manifest left behind still points at them.
    !insertmacro Fail 1603 "The Korvane add-in could not be removed (exit code $0). Close Revit and try again. See ${LOG}."
  ${EndIf}
  !ifdef ALLUSERS
    !insertmacro Korvane korvane-unregister.exe "/allprofiles"
    ${If} $0 = -1
      ; One user's folders never block the machine's uninstall.
      !insertmacro Say "The Korvane add-in could not be taken out of some user's profile (exit code -1): a copy the user registered there may hide the machine's. The machine's uninstall goes on; ${LOG} names each profile."
    ${ElseIf} $0 != ""
    ${AndIf} $0 <> 0
    ${AndIf} $0 <> -2
    ${AndIf} $0 <> -3
      !insertmacro Fail 1603 "The Korvane add-in could not be taken out of every user's profile (exit code $0). See ${LOG}."
    ${EndIf}
  !endif
  !insertmacro EachFile Take
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey ${ROOT} "${UNINSTALL_KEY}"
  ; Run in place (with _?=, so that a deployment tool waits for it), the
  ; uninstaller can't delete itself: a cmd started now does, once it ended,
  ; unless an installation came since (it writes korvane-register.exe
  ; before its uninstall.exe): that one keeps its own uninstaller.
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    Exec '"$SYSDIR\cmd.exe" /c ping -n 3 127.0.0.1 >nul & if not exist "$INSTDIR\korvane-register.exe" del /f /q "$INSTDIR\uninstall.exe" & rmdir "$INSTDIR"'
  ${EndIf}
  !insertmacro Say "Uninstalled."
SectionEnd
