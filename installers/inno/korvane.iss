; An installer for the Korvane add-in: it puts the files in place, registers
; the add-in with korvane-register.exe, and its uninstaller takes the add-in
; out again with korvane-unregister.exe before the files go. Per user, or
; with /DAllUsers for all users of the machine (as an administrator, into
; Program Files).
;   iscc /DKorvaneFiles=<folder with the .exe and the add-in's files> /DVersion=1.1.0 [/DAllUsers] korvane.iss
; The add-in's files: an assembly for each Revit version (Kestrun2021.dll to
; Kestrun2026.dll, as the manifests name them) and the icon export.png.
; Each program's log goes to %TEMP%\korvane-setup.log.
#ifndef KorvaneFiles
  #define KorvaneFiles "."
#endif
#ifndef Version
  #define Version "1.1.0"
#endif

[Setup]
AppId={{9C3E5A71-2B8D-4F06-A1E4-7D5B0C9F3A62}
AppName=Korvane add-in
AppVersion={#Version}
AppPublisher=Quadrelle
#ifdef AllUsers
; The manifests of all users: as an administrator.
PrivilegesRequired=admin
DefaultDirName={autopf}\Korvane
  #define Scope "/allusers "
#else
; Per user, no elevation: the manifests go into this user's profile.
PrivilegesRequired=lowest
DefaultDirName={localappdata}\Programs\Korvane
  #define Scope ""
#endif
DisableDirPage=yes
DisableProgramGroupPage=yes
ArchitecturesAllowed=x64
ArchitecturesInstallIn64BitMode=x64
OutputBaseFilename=korvane-setup

[Files]
Source: "{#KorvaneFiles}\korvane-register.exe"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#KorvaneFiles}\korvane-unregister.exe"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#KorvaneFiles}\Kestrun20*.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#KorvaneFiles}\export.png"; DestDir: "{app}"; Flags: ignoreversion

[Code]
// Runs one of the two programs from the installed folder, with its log;
// False when it can't be started. Inno's Integer holds the code signed: -3.
function RunKorvane(FileName: String; var Code: Integer): Boolean;
begin
  Result := Exec(ExpandConstant('{app}\' + FileName), '{#Scope}"/log=' + ExpandConstant('{%TEMP}\korvane-setup.log') + '"',
                 ExpandConstant('{app}'), SW_HIDE, ewWaitUntilTerminated, Code);
end;

var
  RegistrationFailed: Boolean;

// Once the files are in place. A failure is reported, and Setup ends with 1.
procedure CurStepChanged(CurStep: TSetupStep);
var
  Code: Integer;
begin
  if CurStep <> ssPostInstall then
    Exit;
  if not RunKorvane('korvane-register.exe', Code) then
    Code := 1;
  case Code of
    0: Log('The Korvane add-in is registered.');
    -3: SuppressibleMsgBox('Restart Revit to load the Korvane add-in.', mbInformation, MB_OK, IDOK);
    -2: Log('No Revit 2021 to 2026 in this scope: nothing to register.');
  else
    begin
      RegistrationFailed := True;
      SuppressibleMsgBox('The Korvane add-in could not be registered (exit code ' + IntToStr(Code) + '). See ' +
                         ExpandConstant('{%TEMP}\korvane-setup.log') + '.',
                         mbError, MB_OK, IDOK);
    end;
  end;
end;

function GetCustomSetupExitCode: Integer;
begin
  if RegistrationFailed then
    Result := 1
  else
    Result := 0;
end;

// Before the files go; the files stay when the add-in can't be taken out.
procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  Code: Integer;
begin
  if CurUninstallStep <> usUninstall then
    Exit;
  // Without the program the product must still go: say what stays.
  if not RunKorvane('korvane-unregister.exe', Code) then begin
    SuppressibleMsgBox('korvane-unregister.exe could not be started: remove the manifests ExportToKorvane.addin ' +
                       'from the Revit add-in folders by hand.', mbError, MB_OK, IDOK);
    Exit;
  end;
  case Code of
    0, -2: Log('The Korvane add-in is removed.');
    -3: SuppressibleMsgBox('Restart Revit to unload the Korvane add-in.', mbInformation, MB_OK, IDOK);
  else
    RaiseException('The Korvane add-in could not be removed (exit code ' + IntToStr(Code) + '). Close Revit and ' +
                   'try again. See ' + ExpandConstant('{%TEMP}\korvane-setup.log') + '.');
  end;
end;
